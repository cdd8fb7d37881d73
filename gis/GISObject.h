// The base of every map object: type code, parent link, change notifications
// that climb to the root, dirty flags, and the progress relay to the one
// progress sink installed at the root of the tree.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/vcl/AnsiString.h"

// Type codes of map objects.
enum {
    GISOBJ_NONE = 0,
    GISOBJ_FONT = 1,
    GISOBJ_POINTARRAY = 2,
    GISOBJ_DPOINTS = 3,
    GISOBJ_POINTIDXARRAY = 4,
    GISOBJ_GBDPOINTS = 5,
    GISOBJ_TRACKPOINTS = 6,
    GISOBJ_POLYGON = 13,
    GISOBJ_POLYGONARRAY = 14,
    GISOBJ_POLYGONLAYER = 15,
    GISOBJ_POLYGONLAYERS = 16,
    GISOBJ_MAPLAYERS = 31,
    GISOBJ_GPSLAYERS = 34,
    GISOBJ_TRACK = 37,
    GISOBJ_TRACKARRAY = 38,
    GISOBJ_TRACKLAYER = 39,
    GISOBJ_WAYPOINT = 42,
    GISOBJ_WAYPOINTARRAY = 43,
    GISOBJ_WAYPOINTLAYER = 44,
    GISOBJ_TEXTFMT = 48,
    GISOBJ_PLOTTEXT = 49,
    GISOBJ_PLOTTITLE = 50,
    GISOBJ_SCALE = 51,
    GISOBJ_COLORSCALE = 52,
    GISOBJ_SEEDRATEMAP = 59
};

// Progress message codes.
enum {
    GISPRG_BEGIN = 0,     // text: title
    GISPRG_TOTAL = 1,     // value: total of the job
    GISPRG_TEXT = 2,      // text: phase text
    GISPRG_STEP = 3,      // value: add to the job's position
    GISPRG_POS = 4,       // value: the job's position
    GISPRG_PUSH = 5,      // value: total of a new sub-level
    GISPRG_CAPTION = 6,   // text: caption of the sub-level
    GISPRG_LEVELPOS = 7,  // value: the sub-level's position
    GISPRG_ADVANCE = 8,   // value: advance the job and the sub-level
    GISPRG_POP = 9,       // close the sub-level
    GISPRG_END = 10
};

// Status of the last job.
enum {
    GISSTATUS_OK = 1,
    GISSTATUS_ERROR = 2,
    GISSTATUS_CANCELLED = 3
};

constexpr int GISPRG_MAXLEVELS = 32;

class CGISObject;
class CGISProgress;

// A bound change callback: (object notified, sender of the change, argument).
using GISNotifyEvent = std::function<void(CGISObject* object, CGISObject* sender, int64_t arg)>;

class CGISObject {
public:
    CGISObject(CGISObject* parent, int typeCode);
    virtual ~CGISObject() = default;

    // Copies type code, parent, index, both callbacks, the sink pointer and
    // both dirty bytes; the user key stays.
    void Copy(const CGISObject& other);

    void SetGeometryDirty(uint8_t v) { GeometryDirty = v; }
    void SetAttributesDirty(uint8_t v) { AttributesDirty = v; }

    // Marks this object dirty, runs the hooks from here up to the root, then
    // the bound callbacks from the root back down to here.
    void NotifyGeometryChanged(CGISObject* sender, int64_t arg = 0);
    void NotifyAttributesChanged(CGISObject* sender, int64_t arg = 0);
    // The forms the layout code calls: the first value travels to the hooks
    // and callbacks as the argument; the second is accepted for the callers'
    // sake and carries nothing here.
    void NotifyGeometryChanged(CGISObject* sender, int64_t index, int64_t extra)
    {
        (void)extra;
        NotifyGeometryChanged(sender, index);
    }
    void NotifyAttributesChanged(CGISObject* sender, int64_t a, int64_t b)
    {
        (void)b;
        NotifyAttributesChanged(sender, a);
    }

    // Forwards one progress message to the root's sink; true to go on, false
    // to stop. Codes 0, 2 and 6 carry a text, the others a number.
    bool PostProgress(int code, int64_t value, CGISObject* sender);
    bool PostProgress(int code, const AnsiString& text, CGISObject* sender);

    // Read the root's sink; without one: false, 1 and "".
    bool IsCancelled() const;
    int GetStatus() const;
    AnsiString GetErrorText() const;

    // Write every sink on the path from the root down to this object. An
    // error once recorded is kept, and the first error text wins.
    void SetCancel(uint8_t v);
    void SetStatus(int v);
    void SetErrorText(const AnsiString& text);

    CGISObject* GetRoot();
    const CGISObject* GetRoot() const;

    int32_t Type;                // GISOBJ_*
    CGISObject* Parent;          // owner in the tree; null for a root
    int32_t Index;               // position in the parent's list; -1 when in none
    int32_t UserKey;             // for the owner's use
    GISNotifyEvent OnGeometryChanged;
    GISNotifyEvent OnAttributesChanged;
    CGISProgress* Progress;      // not owned; null unless an owner installed one
    uint8_t GeometryDirty;
    uint8_t AttributesDirty;

    // Hooks run on every object on the path from a changed object to the root.
    virtual void GeometryChanged(CGISObject* sender);
    virtual void AttributesChanged(CGISObject* sender);

private:
    bool Post(int code, int64_t value, const char* text, CGISObject* sender);
};

// One progress level.
struct P_DATA {
    AnsiString Caption;
    uint32_t Total = 0;      // 0 when not given
    uint32_t Position = 0;
    int32_t LastPercent = -1;  // -1: none reported yet
};

// The progress sink of an object tree.
class CGISProgress {
public:
    // (percent, text): -1 status text, -2 pump only, 0..200 percent.
    using MainCallback = std::function<bool(int percent, const char* text)>;
    // (zero-based level index, percent or -1 caption or -2 closed, caption).
    using LevelCallback = std::function<bool(int level, int percent, const char* caption)>;

    CGISProgress();
    virtual ~CGISProgress() = default;

    // Handles one message; the root is passed but not used. Texts travel in
    // text, numbers in value.
    bool Dispatch(CGISObject* root, int code, int64_t value, const char* text, CGISObject* sender);
    // Keeps the first error text.
    void SetErrorText(const AnsiString& text);
    // Updates the remaining and total time estimates.
    void EstimateTime(double percent);

    AnsiString Title;
    int32_t LevelCount;
    P_DATA Levels[GISPRG_MAXLEVELS];
    uint8_t Cancel;
    int32_t Status;
    AnsiString ErrorText;
    CGISObject* CancelObject;
    LevelCallback OnLevel;
    MainCallback OnMain;
    uint32_t StartTick;      // ms
    uint32_t LastReportTick; // ms
    int32_t RemainingTime;   // ms
    int32_t TotalTime;       // ms

private:
    bool Report(CGISObject* sender);
};
