// Has Windows open the organisation's remote-support page in the default browser, by
// starting rundll32.exe url.dll,FileProtocolHandler with the page's URL, and exits with
// status 0 at once. The launcher's own command line is not read, and the outcome of the
// launch is not reported: there is no one to report it to.

#include "launch/launch_command.h"
#include "platform/process_launcher.h"

int main()
{
    constexpr launch::LaunchCommand command = launch::MakeLaunchCommand();
    (void)ProcessLauncher::Start(command.program, command.arguments);
}
