// Under ThreadSanitizer: the toolkit's libraries are not instrumented and
// guard their own memory with locks the checker cannot see, so what they
// allocate and copy among their threads is left out. Our code is checked.
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libQt6Gui.so.6\n"
           "called_from_lib:libQt6Widgets.so.6\n";
}
