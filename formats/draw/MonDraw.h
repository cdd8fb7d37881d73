// The drawing side of the monitor exports: the screen capture of CImg, the
// prescription writer's entry for bitmaps (both declared with their
// classes), and the message boxes of the monitor file writers.
#pragma once

// Makes the monitor file writers show their messages as message boxes
// (caption "ERROR", error icon) through the UI host.
void InstallMonMessageBoxes();
