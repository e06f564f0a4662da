// The off-screen display: the screen saved as a 16-colour PNG file named after the model.
#include "platform/console.h"
#include "platform/files.h"
#include "platform/graphics/graphics.h"
#include "platform/graphics/screen.h"
#include "platform/paths.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <string>

namespace kelvor {

namespace {

constexpr const char* DEFAULT_IMAGE_NAME = "kelvor.png";

std::string image_name = DEFAULT_IMAGE_NAME;  // the file, in the current folder
std::string model_name;                       // the model file, never written over
std::FILE* image_file = nullptr;              // created when the screen opens
bool image_refused = false;                   // the picture's name is the model file's
bool write_failed = false;                    // a PNG file could not be written
bool image_to_disk = true;                    // false: the picture is kept in memory only
bool picture_made = false;                    // a screen was opened since the last reset
bool named = false;                           // the picture was named by --png

void append_bytes(png_structp png, png_bytep data, png_size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), n);
}

// Into file, or into the string bytes when file is null. Kept apart from any object with
// a destructor: libpng reports errors by longjmp.
bool write_png(std::FILE* file, std::string* bytes = nullptr) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  if (file)
    png_init_io(png, file);
  else
    png_set_write_fn(png, bytes, append_bytes, nullptr);
  png_set_IHDR(png, info, SCREEN_WIDTH, SCREEN_HEIGHT, 4, PNG_COLOR_TYPE_PALETTE,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color palette[SCREEN_COLOURS];
  for (int c = 0; c < SCREEN_COLOURS; ++c)
    palette[c] = {screen_palette[c][0], screen_palette[c][1], screen_palette[c][2]};
  png_set_PLTE(png, info, palette, SCREEN_COLOURS);
  png_write_info(png, info);
  static png_byte row[SCREEN_WIDTH / 2];
  for (int y = 0; y < SCREEN_HEIGHT; ++y) {
    for (int x = 0; x < SCREEN_WIDTH; x += 2)
      row[x / 2] = static_cast<png_byte>(screen_pixels[y][x] << 4 | screen_pixels[y][x + 1]);
    png_write_row(png, row);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

void graphics_set_image_name(const char* model_path) {
  image_name = DEFAULT_IMAGE_NAME;
  model_name = model_path ? model_path : "";
  if (!model_path) return;
  std::string base = model_path;
  std::size_t slash = base.find_last_of(PATH_SEPARATORS);
  if (slash != std::string::npos) base.erase(0, slash + 1);
  if (base.empty()) return;
  // A leading dot marks a hidden file, not an extension.
  std::size_t dot = base.find_last_of('.');
  if (dot != std::string::npos && dot > 0) base.erase(dot);
  image_name = output_path((base + ".png").c_str());
}

void graphics_set_image_file(const char* name) {
  image_name = output_path(name);
  named = true;
}

bool image_named() { return named; }

bool graphics_write_failed() { return write_failed; }

const char* screen_model_name() {
  std::size_t slash = model_name.find_last_of(PATH_SEPARATORS);
  return model_name.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

const char* graphics_image_name() { return image_name.c_str(); }

bool image_create() {
  image_discard();
  picture_made = true;
  if (!image_to_disk) return true;
  // The model being run is never replaced by its own picture: the screen opens, and the
  // picture is reported as a file that could not be written.
  image_refused = !model_name.empty() && same_file(image_name.c_str(), model_name.c_str());
  if (image_refused) return true;
  image_file = file_create_stream(image_name.c_str());
  return image_file != nullptr;
}

void image_write() {
  if (!image_to_disk) return;
  if (image_refused) {
    image_refused = false;
    console_printf("Cannot write file \"%s\"!\n", image_name.c_str());
    write_failed = true;
    return;
  }
  if (!image_file) return;
  bool ok = write_png(image_file);
  // A full disk may show only when the buffered bytes are flushed.
  ok = std::fflush(image_file) == 0 && !std::ferror(image_file) && ok;
  ok = std::fclose(image_file) == 0 && ok;
  image_file = nullptr;
  if (ok) {
    console_printf("Plot saved as \"%s\".\n", image_name.c_str());
  } else {
    console_printf("Cannot write file \"%s\"!\n", image_name.c_str());
    write_failed = true;
  }
}

void image_discard() {
  if (image_file) std::fclose(image_file);
  image_file = nullptr;
}

void image_reset() {
  image_discard();
  image_refused = false;
  image_name = DEFAULT_IMAGE_NAME;
  model_name.clear();
  write_failed = false;
  named = false;
  image_to_disk = true;
  picture_made = false;
}

void graphics_image_to_disk(bool on) { image_to_disk = on; }

bool graphics_picture_made() { return picture_made; }

bool graphics_png_bytes(std::string* bytes) {
  bytes->clear();
  return write_png(nullptr, bytes);
}

}  // namespace kelvor
