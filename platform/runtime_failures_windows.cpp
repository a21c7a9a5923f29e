// Windows only: may use Windows headers, and is built only for Windows.
// How the C++ runtime reports failures inside the launcher image.
//
// The containers report an impossible size or exhausted memory by calling the std::__throw_*
// functions below, and ProcessLauncher::Start turns any exception into "nothing started".
// The library's own versions build exception objects that carry message strings, and with
// them the whole string library (about 57 KB, more than the whole launcher) for messages that
// nobody sees. These definitions take their place at link time; each throws std::bad_alloc,
// which Start treats like every other failure. They are declared in <bits/functexcept.h>,
// so a changed signature fails to compile, and should the library ever call one that is not
// defined here, its own file is linked in and the duplicates fail the link: neither can go
// unnoticed.
//
// The default terminate handler is replaced for the same reason: the library's prints the
// uncaught exception's demangled type name to standard error, which a GUI program does not
// have, and brings in the demangler (about 69 KB in all). Nothing reaches it, since Start catches
// everything, but should it ever be reached the launcher ends like on every other path:
// quietly, with status 0.

#include <windows.h>

#include <bits/functexcept.h>
#include <exception>
#include <new>

namespace std {

void __throw_bad_alloc()
{
    throw bad_alloc();
}

void __throw_bad_array_new_length()
{
    throw bad_alloc();
}

void __throw_length_error(const char*)
{
    throw bad_alloc();
}

void __throw_logic_error(const char*)
{
    throw bad_alloc();
}

void __throw_out_of_range_fmt(const char*, ...)
{
    throw bad_alloc();
}

}  // namespace std

namespace __gnu_cxx {

void __verbose_terminate_handler()
{
    ExitProcess(0);
}

}  // namespace __gnu_cxx
