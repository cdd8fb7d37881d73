// Reader of the tab-separated text files of waypoints and tracks that a GPS
// receiver exports: the tracks become the items of this track layer, the
// waypoints go to its waypoint layer.
#pragma once

#include "gis/Track.h"
#include "gis/WayPoint.h"
#include "platform/vcl/AnsiString.h"

class CGarmin : public CGISTrackLayer {
public:
    CGarmin();
    ~CGarmin() override = default;

    void RemoveAll();
    // Reads the file of the path with its extension replaced by ".txt";
    // without append, what was held before is dropped first. True when the
    // reader holds at least one track or waypoint afterwards.
    bool LoadFile(const AnsiString& path, bool append);
    // One "Waypoint" line into a new waypoint; 1 when one was added. The
    // line is cut at its tabs.
    int ReadWaypoint(char* line);
    // One "Trackpoint" line into a new point of the track; 1 when one was
    // added. The line is cut at its tabs.
    int ReadTrackpoint(char* line, DTrack* track);

    CGISWayPointLayer Waypoints;
    AnsiString Path;  // the file actually read
};

// "day-Mon-year hh:mm:ss" with an optional "am"/"pm" at the end; 1 when it
// parsed, 0 otherwise (the outputs then hold 1 January 2000, 00:00:00).
int ParseGarminDate(const char* text, int& day, int& month, int& year, int& hours, int& minutes, int& seconds);
