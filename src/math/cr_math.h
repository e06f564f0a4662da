#pragma once
// Correctly rounded elementary functions: each returns the double nearest to the exact
// result (ties to even) for every double argument, with the same bits on every machine,
// and raises divide-by-zero, overflow and invalid exactly where the C library's does.
// They depend on nothing but integer and double arithmetic of our own.

namespace kelvor {

/// Sine of x (radians), correctly rounded.
double cr_sin(double x);
/// Cosine of x (radians), correctly rounded.
double cr_cos(double x);
/// Tangent of x (radians), correctly rounded.
double cr_tan(double x);
/// Arc tangent of x in [-pi/2, pi/2], correctly rounded.
double cr_atan(double x);
/// Natural logarithm of x, correctly rounded.
double cr_log(double x);
/// x raised to the power y, correctly rounded, with the C library's special cases.
double cr_pow(double x, double y);
/// How many calls so far needed the multiprecision slow path (for tools and tests).
long cr_slow_calls();

}  // namespace kelvor
