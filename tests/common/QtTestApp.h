// The toolkit application of a test binary, made on first use under the
// offscreen platform unless QT_QPA_PLATFORM says otherwise.
#pragma once

#include <QApplication>

#include <cstdlib>

// Leak-checker suppressions of a program that draws text: fontconfig keeps
// its configuration for the life of the process. Expand once per program, at
// namespace scope in one of its source files.
#define TELLURION_FONTCONFIG_LSAN_SUPPRESSIONS()                                                                     \
    extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace test_common {

// One application for the whole binary (fonts and widgets need it).
inline void EnsureQtApp()
{
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "tellurion_tests";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    (void)app;
}

} // namespace test_common
