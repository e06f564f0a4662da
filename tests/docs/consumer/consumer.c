/* A program of its own on the installed library: runs a model and writes the console
 * text the library kept, then the rows and columns of each table. */
#include <kelvor/kelvor.h>
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  kelvor_model* m = kelvor_new();
  kelvor_code c = kelvor_read_file(m, argv[1]);
  if (c == KELVOR_OK) c = kelvor_run(m);
  size_t n = 0;
  const char* text = kelvor_console(m, &n);
  fwrite(text, 1, n, stdout);
  for (size_t i = 0; i < kelvor_table_count(m); ++i) {
    kelvor_table t;
    kelvor_get_table(m, i, &t);
    printf("table %zu: %zu rows of %zu columns, %s first\n", i, t.rows, t.columns, t.names[0]);
  }
  int status = kelvor_status(m);
  kelvor_free(m);
  return c == KELVOR_OK ? status : 10 + (int)c;
}
