// What happens to a downloaded installer on this system: it is written to
// an exclusively created file in the private temporary folder, its
// Authenticode signature is checked through that file's descriptor against
// the configured publisher and trusted certificates, and only then is it
// copied into the user's downloads folder (never over an existing file).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/MemStream.h"
#include "platform/vcl/AnsiString.h"

class CInstallerFile {
public:
    CInstallerFile() = default;
    ~CInstallerFile();
    CInstallerFile(const CInstallerFile&) = delete;
    CInstallerFile& operator=(const CInstallerFile&) = delete;

    // A new file "CV....exe" in the private temporary folder holding the
    // bytes; false when it cannot be made or written. The file is removed
    // again unless SaveInto handed it over.
    bool Write(const CMemoryStream& data);
    const AnsiString& Path() const { return path_; }

    // The signature check of the written file (by its descriptor):
    // osslsigncode with the trust file must accept the signature, and the
    // signer certificate's common name must be the publisher.
    bool Verify(const AnsiString& publisher, const AnsiString& trustFile, uint32_t timeoutMs);
    bool Verified() const { return verified_; }

    // Copies a verified file into folder under name (its name part), or
    // "name (n).ext" when that exists; out receives the path. False when
    // not verified or nothing could be written.
    bool SaveInto(const AnsiString& folder, const AnsiString& name, AnsiString* out);

private:
    int fd_ = -1;
    AnsiString path_;
    bool verified_ = false;
    bool saved_ = false;
};

// The user's downloads folder: XDG_DOWNLOAD_DIR (environment or the user's
// folder settings), else the documents folder.
AnsiString GetDownloadsFolder();

// Runs a program with an argument vector (no shell), its output collected
// (at most maxOutput bytes kept); kills it after timeoutMs. passFd, when
// not -1, is the program's descriptor 3 ("/dev/fd/3"). Answers its exit
// status, -1 when it could not run or was killed.
int RunProgram(const std::vector<std::string>& argv, std::string* output, uint32_t timeoutMs,
               size_t maxOutput = 1 << 20, int passFd = -1);
