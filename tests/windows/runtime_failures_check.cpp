// Checks the launcher's runtime failure hooks as linked into a program of the same kind:
//   runtime_failures_check length     a container's size error arrives as std::bad_alloc: exit 0
//   runtime_failures_check terminate  std::terminate ends the process quietly with status 0
// Any other outcome exits with another status (the library's own terminate handler aborts with 3).

#include <exception>
#include <new>
#include <string_view>
#include <vector>

int main(int argc, char** argv)
{
    const std::string_view what = argc > 1 ? argv[1] : "";
    if (what == "length") {
        try {
            std::vector<int> values;
            values.reserve(values.max_size() + 1);
        } catch (const std::bad_alloc&) {
            return 0;
        } catch (...) {
            return 2;
        }
        return 1;
    }
    if (what == "terminate")
        std::terminate();
    return 1;
}
