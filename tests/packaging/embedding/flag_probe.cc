// Built by a project that embeds addline. Only addline's include directory
// may reach it: the build that makes the library a DLL export must not, nor
// its warning flags.
#include <addline.h>

#ifdef ADDLINE_BUILDING
#error "the library's own build definition reached a target of the host"
#endif

int main() { return ADDLINE_OK; }
