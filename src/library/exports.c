/* The shared library is the core archive whole; this file gives it one source of its own. */
