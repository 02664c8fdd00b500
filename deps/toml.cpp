// toml++'s compiled part, built once: every other unit sees only its declarations
// (TOML_HEADER_ONLY=0).
#define TOML_IMPLEMENTATION
#include <toml++/toml.h>
