// The card tools' devices: a whole disk (CRawDisk) or one partition of it
// (CPartition), read and written in whole sectors, with the last-error code
// of every operation (0 none, 1 card removed, 2 access denied, 3 in use by
// another program, 4 read error, 5 write error).
#pragma once

#include <cstdint>

#include "platform/win/Devices.h"

class CDisk {
public:
    virtual ~CDisk() = default;
    virtual uint64_t GetSectorCount() = 0;
    virtual uint32_t GetSectorSize() = 0;
    virtual uint32_t ReadSectors(uint32_t firstLo, uint32_t firstHi, uint32_t count, void* buf) = 0;
    virtual uint32_t WriteSectors(uint32_t /*firstLo*/, uint32_t /*firstHi*/, uint32_t /*count*/, const void* /*buf*/)
    {
        return 0;
    }
    virtual bool Close() = 0;
    virtual bool Lock() = 0;

    uint32_t Read(uint64_t first, uint32_t count, void* buf)
    {
        return ReadSectors(uint32_t(first), uint32_t(first >> 32), count, buf);
    }
    uint32_t Write(uint64_t first, uint32_t count, const void* buf)
    {
        return WriteSectors(uint32_t(first), uint32_t(first >> 32), count, buf);
    }

    // Ties the device to the one the user chose: an open that finds another
    // device under the same number fails with code 1.
    void Pin(const DeviceIdentity& id)
    {
        m_pin = id;
        m_pinned = true;
    }
    void Unpin() { m_pinned = false; }

    int32_t m_error = 0;

protected:
    // False (and the handle's device is not the pinned one) when pinned elsewhere.
    bool PinMatches(HANDLE h) const;

    DeviceIdentity m_pin;
    bool m_pinned = false;
};

class CRawDisk : public CDisk {
public:
    virtual uint32_t GetDriveMask() = 0;
    virtual bool Open(uint8_t disk) = 0;
    virtual bool IsMediaPresent() { return true; }
    virtual bool GetGeometry(DISK_GEOMETRY* /*out*/) { return false; }
    virtual uint32_t GetMediaTypes(DISK_GEOMETRY* /*out*/, uint32_t /*capacity*/) { return 0; }
    virtual bool GetLayout(DRIVE_LAYOUT_INFORMATION* /*out*/, uint32_t /*capacity*/) { return false; }
    virtual bool SetLayout(const DRIVE_LAYOUT_INFORMATION* /*layout*/) { return false; }
    virtual bool FormatTracks(const FORMAT_PARAMETERS* /*params*/) { return false; }
};

class CPartition : public CDisk {
public:
    virtual bool Open(uint8_t disk, uint8_t partition) = 0;
    virtual char GetDriveLetter() = 0;
};

class CNTDisk {
public:
    int32_t m_useNative = 1;
};

class CNTRawDisk : public CRawDisk, public CNTDisk {
public:
    CNTRawDisk();
    ~CNTRawDisk() override;
    uint64_t GetSectorCount() override { return m_sectors; }
    uint32_t GetSectorSize() override { return m_geometry.BytesPerSector ? m_geometry.BytesPerSector : 512; }
    uint32_t ReadSectors(uint32_t firstLo, uint32_t firstHi, uint32_t count, void* buf) override;
    uint32_t WriteSectors(uint32_t firstLo, uint32_t firstHi, uint32_t count, const void* buf) override;
    bool Close() override;
    bool Lock() override;
    uint32_t GetDriveMask() override;
    bool Open(uint8_t disk) override;
    bool IsMediaPresent() override;
    bool GetGeometry(DISK_GEOMETRY* out) override;
    uint32_t GetMediaTypes(DISK_GEOMETRY* out, uint32_t capacity) override;
    bool GetLayout(DRIVE_LAYOUT_INFORMATION* out, uint32_t capacity) override;
    bool SetLayout(const DRIVE_LAYOUT_INFORMATION* layout) override;
    bool FormatTracks(const FORMAT_PARAMETERS* params) override;

private:
    uint32_t Transfer(uint64_t first, uint32_t count, void* buf, bool write);
    bool Reopen();
    bool Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize);

    DISK_GEOMETRY m_geometry {};
    HANDLE m_handle = INVALID_HANDLE_VALUE;
    uint8_t m_disk = 0;
    uint64_t m_sectors = 0;
    int32_t m_locked = 0;
    HANDLE m_volumes[32];
};

class CNTPartition : public CPartition, public CNTDisk {
public:
    CNTPartition();
    ~CNTPartition() override;
    uint64_t GetSectorCount() override { return m_count; }
    uint32_t GetSectorSize() override { return m_geometry.BytesPerSector ? m_geometry.BytesPerSector : 512; }
    uint32_t ReadSectors(uint32_t firstLo, uint32_t firstHi, uint32_t count, void* buf) override;
    uint32_t WriteSectors(uint32_t firstLo, uint32_t firstHi, uint32_t count, const void* buf) override;
    bool Close() override;
    bool Lock() override;
    bool Open(uint8_t disk, uint8_t partition) override;
    char GetDriveLetter() override;

    uint64_t GetFirstSector() const { return m_first; }

private:
    uint32_t Transfer(uint64_t first, uint32_t count, void* buf, bool write);
    bool Reopen();

    int32_t m_locked = 0;
    DISK_GEOMETRY m_geometry {};
    HANDLE m_handle = INVALID_HANDLE_VALUE;
    uint8_t m_disk = 0;
    uint8_t m_partition = 0;
    uint64_t m_first = 0;
    uint64_t m_count = 0;
    HANDLE m_volume = INVALID_HANDLE_VALUE;
};

// New devices for the running system; null when memory runs out.
CRawDisk* CreateRawDisk();
CPartition* CreatePartition();

// Which partition of which physical disk holds the volume of a drive letter.
bool FindVolumeDisk(int32_t useNative, char letter, uint8_t& disk, uint8_t& partition);

// The 446-byte boot program put into an MBR whose own is missing.
extern const uint8_t kStandardBootProgram[446];
