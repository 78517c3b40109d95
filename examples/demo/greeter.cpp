// greeter.dll: the demo application's second library, which demo.dll imports; the
// launcher must make it loadable from the folder it unpacked the application into.
#include "greeter.h"

extern "C" GREETER_API const char *greeter_greeting(void)
{
    return "Hello from greeter.dll";
}
