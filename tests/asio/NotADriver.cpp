// A shared library without the driver's entry points, for the registration
// tool's "not a driver library" answer.
extern "C" __attribute__((visibility("default"))) int NotADriverAtAll()
{
    return 0;
}
