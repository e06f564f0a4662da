// The program's entry.
#include "driver/main.h"

int main(int argc, char** argv) { return kelvor::kelvor_main(argc, argv); }
