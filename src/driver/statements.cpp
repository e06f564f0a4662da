// Statement compiler: block definitions and the output statements print, plot and write.
#include "driver/statements.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "compiler/compiler.h"
#include "model/model.h"
#include "frontend/diagnostics.h"
#include "frontend/lexer.h"
#include "platform/graphics/graphics.h"
#include "platform/paths.h"

namespace kelvor {

namespace {

constexpr int MAX_GATE_DELAY = 9;  // the delay line lives in params[1..9]

// ( expression ) of the single-input forms.
void paren_expression() {
  expect_lparen(2);
  get_expression(0);
  expect_rparen(2);
}

void gate_rounding() {
  block& b = slist[index];
  for (double& p : b.params) p = std::floor(std::fabs(p));
  if (b.params[0] > MAX_GATE_DELAY) {
    ERRMSG("Delay must be 9 steps or less!\n");
    err_action(2);
  }
  if (holds_state(b.fnum, b.params[0])) b.is_history = 1;
}

// The arguments after the keyword, by the function's form; the history mark as the
// function table says.
void compile_function(func_list code) {
  block& b = slist[index];
  if (functs[code].hist == history::always) b.is_history = 1;
  switch (functs[code].form) {
    case arg_form::paren_params:
      paren_expression();
      get_params();
      break;
    case arg_form::paren:
      paren_expression();
      expect_semi(3);
      break;
    case arg_form::exp_list:
      get_exp_list();
      expect_semi(3);
      break;
    case arg_form::exactly_4:
      if (get_exp_list() != 4) ERRMSG("This function requires exactly 4 inputs!\n");
      break;
    case arg_form::exactly_2:
      if (get_exp_list() != 2) ERRMSG("This function requires exactly 2 inputs!\n");
      break;
    case arg_form::output_list:
      ERROR(66);
      skip_to_semi();
      break;
    case arg_form::gate_list:
      expect_lparen(2);
      if (get_exp_list() < 2) {
        ERRMSG("This function requires at least 2 inputs!\n");
        err_action(2);
      }
      expect_rparen(2);
      get_params();
      gate_rounding();
      break;
    case arg_form::gate_paren:
      paren_expression();
      get_params();
      gate_rounding();
      break;
    case arg_form::no_args:
      break;  // never a keyword
  }
}

// Names as the files are opened: in the output folder.
bool names_one_file(const char* a, const char* b) {
  return std::strcmp(a, b) == 0 || same_file(output_path(a).c_str(), output_path(b).c_str());
}

bool is_the_picture(const char* name) {
  return std::strcmp(graphics_image_name(), output_path(name).c_str()) == 0 ||
         same_file(graphics_image_name(), output_path(name).c_str());
}

void picture_refused(const char* name) {
  char text[FNAME_LEN + 64];
  std::snprintf(text, sizeof text, "File \"%s\" is the plot's picture!\n", name);
  ERRMSG(text);
}

void write_statement() {
  if (file_num >= MAX_FILES) {
    ERRMSG("Too many \"write\" statements!\n");
    err_action(2);
  }
  claim_block();
  get_input_list();
  expect_colon(2);
  get_token();
  if (t.t != string) {
    ERRMSG("Filename expected!\n");
    err_action(2);
  }
  // Two blocks writing one file would mix their rows, under one name or two: the second
  // is refused. So is the plot's picture, which would replace the rows at the end; a
  // plot read later refuses the files written before it (picture_check).
  const char* name = t.val.string;
  for (int k = 0; k < file_num; ++k) {
    if (names_one_file(fileid.fnames[k], name)) {
      char text[FNAME_LEN + 64];
      std::snprintf(text, sizeof text, "File \"%s\" is already written by another \"write\" statement!\n",
                    name);
      ERRMSG(text);
      err_action(2);
    }
  }
  if (plot_state != 0 && is_the_picture(name)) {
    picture_refused(name);
    err_action(2);
  }
  // Allowed, since a model may mean it, but the model being run is then lost.
  if (in_name && same_file(in_name, output_path(name).c_str())) {
    char text[FNAME_LEN + 64];
    std::snprintf(text, sizeof text, "File \"%s\" is the model file itself!\n", name);
    WARNMSG(text);
  }
  std::memcpy(fileid.fnames[file_num], t.val.string, FNAME_LEN);
  get_params();
  slist[index].params[9] = file_num;
  ++file_num;
}

}  // namespace

void define_block() {
  index = get_index();
  note_block_place(index, true);
  expect_equal(3);
  get_token();
  if (t.t == function) {
    slist[index].fnum = t.val.function;
    compile_function(t.val.function);
  } else if (t.t == number || t.t == id || is_op('~') || is_punct('(')) {
    slist[index].fnum = expr;
    get_expression(-1);
    if (!is_punct(';')) {
      ERROR(58);
      err_action(2);
    }
  } else {
    ERRMSG("Function or expression expected!\n");
    err_action(2);
  }
}

void output_statement() {
  switch (t.val.function) {
    case print:
      claim_block();
      get_input_list();
      get_params();
      break;
    case plot:
      claim_block();
      if (get_input_list() < 2) ERRMSG("This function requires at least 2 inputs!\n");
      get_params();
      // The first plot makes the picture: a file written before it may not be the picture.
      if (plot_state == 0)
        for (int k = 0; k < file_num; ++k)
          if (is_the_picture(fileid.fnames[k])) picture_refused(fileid.fnames[k]);
      plot_state = 1;
      break;
    case write:
      write_statement();
      break;
    default:
      break;
  }
}

}  // namespace kelvor
