/* Reads and runs a model N times through libkelvor and prints the median wall time of
 * one read and run, in seconds: what a program pays for a run inside it. */
#include <kelvor/kelvor.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

static int by_value(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: time_runs MODEL N\n");
    return 2;
  }
  int n = atoi(argv[2]);
  double* t = malloc(sizeof(double) * (size_t)n);
  for (int k = 0; k < n; ++k) {
    double start = now();
    kelvor_model* m = kelvor_new();
    if (kelvor_read_file(m, argv[1]) != KELVOR_OK || kelvor_run(m) != KELVOR_OK) {
      fprintf(stderr, "time_runs: %s\n", kelvor_last_error(m));
      return 1;
    }
    kelvor_free(m);
    t[k] = now() - start;
  }
  qsort(t, (size_t)n, sizeof(double), by_value);
  printf("%.4f\n", t[n / 2]);
  free(t);
  return 0;
}
