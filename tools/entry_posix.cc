// The tool's entry point where the arguments are the locale's bytes.
#include "main.h"

int main(int argc, char** argv) { return addline_tool::Main(argc, argv); }
