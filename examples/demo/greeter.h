// The interface of greeter.dll, the demo application's second library.
#pragma once

#ifdef GREETER_BUILDING
#define GREETER_API __declspec(dllexport)
#else
#define GREETER_API __declspec(dllimport)
#endif

// A fixed greeting in UTF-8, owned by the library; it lives as long as greeter.dll is
// loaded (for the demo: until the process ends).
extern "C" GREETER_API const char *greeter_greeting(void);
