// The least a Windows program can be: built with the launcher's image settings, it does
// nothing and exits. It is the floor for the launcher's size and start-up time, and the
// stand-in child of the timing runs.
int main()
{
    return 0;
}
