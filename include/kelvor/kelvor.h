/* Kelvor inside a program: read a model, set its numbers and timing, run it to the end or
 * step by step, and take every output as data.
 *
 * A model runs as the program `kelvor` runs it, with the same console text, tables and
 * data files, but reads no keys and never waits. Data files and the plot's picture are
 * written to disk only when asked (kelvor_write_files); by default a program gets the
 * rows and the picture as data and no file is made.
 *
 * What may run at once. The engine's tables are the process's: one model holds them from
 * its kelvor_read_* until its run is over (run to the end, stopped, or never started
 * because reading failed) or until it is freed. Meanwhile a read of another model, from
 * any thread, fails at once with KELVOR_BUSY; nothing of the first one is touched. Calls
 * on one model may come from any thread; they are taken one at a time. kelvor_interrupt
 * may be called at any time, from any thread or a signal handler.
 *
 * Every call that can fail returns a kelvor_code; kelvor_last_error tells why in words.
 * Texts are UTF-8 and stay valid until the next call on the same model (results of a run
 * that is over stay until the model is freed).
 *
 * Use: #include <kelvor/kelvor.h>, link with -lkelvor (pkg-config kelvor, or CMake's
 * find_package(kelvor) and the target kelvor::kelvor). */
#ifndef KELVOR_KELVOR_H
#define KELVOR_KELVOR_H

#include <stddef.h>

#if defined(_WIN32)
#define KELVOR_API
#elif defined(__GNUC__)
#define KELVOR_API __attribute__((visibility("default")))
#else
#define KELVOR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kelvor_model kelvor_model;

typedef enum kelvor_code {
  KELVOR_OK = 0,
  KELVOR_MODEL_ERRORS = 1,   /* the model has errors (see the messages): it cannot run */
  KELVOR_CANNOT_OPEN = 2,    /* the model file cannot be opened (kelvor_os_error: errno) */
  KELVOR_STOPPED = 3,        /* the run stopped before its end time (kelvor_stop_message) */
  KELVOR_BUSY = 4,           /* another model holds the engine of this process */
  KELVOR_BAD_ARGUMENT = 5,   /* a null pointer, a text that is not UTF-8 or holds a NUL
                                byte, a negative count, a value that is not a number */
  KELVOR_OUT_OF_ORDER = 6,   /* the call does not fit where the model is: a step before
                                reading, a setting after the run, a second read... */
  KELVOR_NO_SUCH_BLOCK = 7,  /* no block of that name, or one that cannot be set */
  KELVOR_NO_MEMORY = 8
} kelvor_code;

/** The version of the library, as `kelvor --version` names it ("1.1"). */
KELVOR_API const char* kelvor_version(void);

/** A new model, not yet read; null only when memory is short. Free it with kelvor_free. */
KELVOR_API kelvor_model* kelvor_new(void);
/** Frees the model; a run paused between steps is stopped first (its files closed). */
KELVOR_API void kelvor_free(kelvor_model* m);
/** Why the last call on m failed, in words; "" after a call that succeeded. */
KELVOR_API const char* kelvor_last_error(const kelvor_model* m);

/* ---- Reading. A model is read once. The messages of reading are the program's, as
 * data; the console text so far is kelvor_console's. */

/** Reads the model file at path (UTF-8). KELVOR_OK: read without errors, ready to run;
 * KELVOR_MODEL_ERRORS; KELVOR_CANNOT_OPEN (the console says why, as the program does). */
KELVOR_API kelvor_code kelvor_read_file(kelvor_model* m, const char* path);
/** Reads the model from the length bytes of text, which may not hold a NUL byte. name
 * is the model file's name in the console and for the picture ("model.kel" when null). */
KELVOR_API kelvor_code kelvor_read_text(kelvor_model* m, const char* text, size_t length,
                                        const char* name);

typedef struct kelvor_message {
  int warning;       /* 1 for a warning, 0 for an error */
  int line;          /* the line of the pointer, from 1; 0 for an error without a place */
  int column;        /* the column of the pointer's arrow, from 1; 0 without a place */
  const char* text;  /* the message as the console says it, without its line end */
} kelvor_message;

KELVOR_API size_t kelvor_message_count(const kelvor_model* m);
/** Message i (0 first) in the order reported. */
KELVOR_API kelvor_code kelvor_get_message(const kelvor_model* m, size_t i, kelvor_message* out);

/* ---- Settings, after a read without errors and before the run (kelvor_set also
 * between steps). The rules are those of the program's --set and --timing: only a block
 * defined by a single number can be set; its name is read as the model reads names. */

/** Gives the block name the number value in place of its own. */
KELVOR_API kelvor_code kelvor_set(kelvor_model* m, const char* name, double value);
/** The same with the value as text, read exactly as --set NAME=VALUE reads it. */
KELVOR_API kelvor_code kelvor_set_text(kelvor_model* m, const char* name, const char* value);
/** Runs with this time step (above 0) and end time (0 or more) in place of the model's. */
KELVOR_API kelvor_code kelvor_timing(kelvor_model* m, double step, double end);
/** The same as the text "STEP,END" of --timing. */
KELVOR_API kelvor_code kelvor_timing_text(kelvor_model* m, const char* step_end);
/** data_files: the write statements' files are written (in the current folder, by the
 * names the model gives). picture: the plot's picture is written as a PNG file, named
 * after the model or by kelvor_picture_name. Both off by default. */
KELVOR_API kelvor_code kelvor_write_files(kelvor_model* m, int data_files, int picture);
/** The picture's file name, as --png FILE gives it. */
KELVOR_API kelvor_code kelvor_picture_name(kelvor_model* m, const char* name);
/** The folder the data files and the picture go into, made when missing, as
 * --output-dir DIR gives it; before the model is read. NULL or "" for the current
 * folder. Runs of a sweep in one folder keep their files apart so. */
KELVOR_API kelvor_code kelvor_output_dir(kelvor_model* m, const char* dir);
/** Runs the model again at half and a quarter of the step after the run, and reports on
 * the console whether the step looks small enough (--check-step). Not step by step. */
KELVOR_API kelvor_code kelvor_check_step(kelvor_model* m, int on);

/* ---- Running. */

/** Runs the model (on from where steps left it) to its end time. KELVOR_OK: it ran to its
 * end; KELVOR_STOPPED: a floating-point error, a run error, a file that could not be
 * written or kelvor_interrupt stopped it; the rows shown until then are kept. */
KELVOR_API kelvor_code kelvor_run(kelvor_model* m);
/** Runs steps more steps (0 or more), or fewer when the run ends first. */
KELVOR_API kelvor_code kelvor_step(kelvor_model* m, long long steps);
/** Runs every step whose time is at most t. */
KELVOR_API kelvor_code kelvor_run_until(kelvor_model* m, double t);
/** 1 once the run is over (to its end or stopped), 0 before. */
KELVOR_API int kelvor_is_over(const kelvor_model* m);
/** The steps computed so far, and the time of the last one (0 before the first). */
KELVOR_API long long kelvor_steps_done(const kelvor_model* m);
KELVOR_API double kelvor_time(const kelvor_model* m);
/** The value of block name at the last step computed (for an integrator, its state at
 * that step's time); once the run is over, as the run left it. */
KELVOR_API kelvor_code kelvor_value(kelvor_model* m, const char* name, double* value);
/** Stops the run as Ctrl-C stops the program (files closed with their whole rows). */
KELVOR_API void kelvor_interrupt(kelvor_model* m);

/* ---- Results. */

/** The program's exit status for this model: 0 read and run to the end, 1 errors or a
 * stop, 2 the model file cannot be opened, 130 interrupted. -1 while not over. */
KELVOR_API int kelvor_status(const kelvor_model* m);
/** The console text so far, exactly as the program prints it (*length bytes, also
 * NUL-terminated). Lines about files the library did not write are not in it. */
KELVOR_API const char* kelvor_console(const kelvor_model* m, size_t* length);
/** A stopped run: the console's message of the stop ("Floating point error!") and the
 * time of the step it stopped in; "" and 0 otherwise. */
KELVOR_API const char* kelvor_stop_message(const kelvor_model* m);
KELVOR_API double kelvor_stop_time(const kelvor_model* m);
/** A run stopped by a floating-point error: the kind of fault ("division by zero",
 * "overflow" or "invalid operation"), with the name of the block it is charged to in
 * *block_name and the *line and *column of its definition (NULL and 0 where none could
 * be: a fault that leaves a finite value). NULL for any other run; block_name, line and
 * column may be NULL. The same facts as the program's --errors=gnu line. */
KELVOR_API const char* kelvor_stop_fault(const kelvor_model* m, const char** block_name, int* line,
                                         int* column);

typedef enum kelvor_table_kind { KELVOR_PRINT = 0, KELVOR_WRITE = 1 } kelvor_table_kind;

typedef struct kelvor_table {
  kelvor_table_kind kind;    /* a console table (print) or a data file (write) */
  const char* file;          /* the data file's name as the model gives it; "" for print */
  size_t columns;
  size_t rows;               /* whole rows only: a row a stop cut short is left out */
  const char* const* names;  /* columns names, as in the header */
  const double* values;      /* rows * columns, row after row: the full values */
} kelvor_table;

/** The tables in the order of their statements in the model; a print statement of a
 * model with a plot shows none. */
KELVOR_API size_t kelvor_table_count(const kelvor_model* m);
KELVOR_API kelvor_code kelvor_get_table(const kelvor_model* m, size_t i, kelvor_table* out);

/** 1 when the model drew a plot: the picture below is the screen the program saves. */
KELVOR_API int kelvor_has_picture(const kelvor_model* m);
/** The picture: width * height colour numbers (0..15), row after row from the top. */
KELVOR_API const unsigned char* kelvor_picture(const kelvor_model* m, int* width, int* height);
/** The red, green and blue of each of the 16 colours: 48 bytes. */
KELVOR_API const unsigned char* kelvor_palette(void);
/** The picture as the bytes of the PNG file the program writes. */
KELVOR_API kelvor_code kelvor_picture_png(kelvor_model* m, const unsigned char** bytes,
                                          size_t* length);
/** errno of a model file that could not be opened, 0 otherwise. */
KELVOR_API int kelvor_os_error(const kelvor_model* m);

#ifdef __cplusplus
}
#endif

#endif
