// The printer: the VCL's TPrinter over the toolkit's printing support. A
// page is drawn by the same raster engine as the screen, at the printer's
// resolution (at most 600 dpi), on a 32-bit surface of whole rows that
// holds at most about 64 MiB: a band of the page when the page is larger.
// Each band is handed to the printer as an image, so that preview and print
// are the same pixels. DrawPage draws a page band by band; drawing straight
// on Canvas reaches the first band only (the whole page when BandCount is 1).
//
// Pages go to the default printer where one is installed, and to a PDF file
// otherwise, or always when a PDF file is named (PdfFileName, else the
// environment variable TELLURION_PRINT_PDF). The PDF is written to a
// temporary file beside it and renamed over it at EndDoc; Abort leaves
// nothing behind.
#pragma once

#include <functional>
#include <memory>

#include "platform/gdi/Graphics.h"
#include "platform/gdi/Property.h"
#include "platform/vcl/AnsiString.h"
#include "platform/vcl/Classes.h"

class EPrinter : public Exception {
public:
    using Exception::Exception;
};

enum TPrinterOrientation { poPortrait, poLandscape };

class TPrinter {
public:
    TPrinter();
    ~TPrinter();
    TPrinter(const TPrinter&) = delete;
    TPrinter& operator=(const TPrinter&) = delete;

    // Starts a document on its first page; EPrinter when a document is
    // already open or the output cannot be opened.
    void BeginDoc();
    // Sends the last page and ends the document; EPrinter when the output
    // cannot be completed (a PDF target then stays as it was).
    void EndDoc();
    // Drops the document; a PDF target stays as it was.
    void Abort();
    // Sends the page drawn so far and starts a blank one.
    void NewPage();
    // Draws the current page by calling draw once for each band, on Canvas
    // whose origins and clip regions are in page pixels and reset to the
    // same state before every band; each band is sent when drawn. False as
    // soon as draw answers false (the page is then incomplete).
    bool DrawPage(const std::function<bool(TCanvas* canvas)>& draw);
    // Rows of a band and bands of a page of the open document (or of the
    // next one).
    int GetBandRows() const;
    int BandCount() const;

    // The page's canvas while printing (a canvas on no DC otherwise).
    TCanvas* GetCanvas() const { return canvas_.get(); }
    ReadOnlyProperty<TPrinter, TCanvas*, &TPrinter::GetCanvas> Canvas{this};
    // The page in pixels at the resolution used: of the open document, or of
    // the next one.
    int GetPageWidth() const;
    int GetPageHeight() const;
    ReadOnlyProperty<TPrinter, int, &TPrinter::GetPageWidth> PageWidth{this};
    ReadOnlyProperty<TPrinter, int, &TPrinter::GetPageHeight> PageHeight{this};
    // Pixels per inch of the pages (also GetDeviceCaps LOGPIXELSX/Y of the
    // canvas).
    int GetResolution() const;
    // The resolution asked for (0: the printer's own, 300 for a PDF file);
    // kept within 1..600.
    void SetResolution(int dpi);
    bool GetPrinting() const { return job_ != nullptr; }
    ReadOnlyProperty<TPrinter, bool, &TPrinter::GetPrinting> Printing{this};
    bool GetAborted() const { return aborted_; }
    ReadOnlyProperty<TPrinter, bool, &TPrinter::GetAborted> Aborted{this};

    // The document's title (the PDF's title, the print job's name).
    AnsiString Title;
    TPrinterOrientation Orientation = poPortrait;
    // The PDF file to print to (cp1252 name); empty: the environment
    // variable, then the printer.
    AnsiString PdfFileName;
    // The printer chosen in the setup dialog; empty: the default printer.
    AnsiString PrinterName;
    // The paper: "A4", "Letter", "Legal", "A3" or "A5" (anything else is
    // taken as A4).
    AnsiString PaperName = "A4";

    // The largest page surface, in bytes.
    static constexpr uint64_t kMaxPageBytes = uint64_t(64) << 20;
    // The bound the surface of the next document keeps to (at least eight
    // rows are drawn at a time).
    uint64_t MaxBandBytes = kMaxPageBytes;
    static constexpr int kMaxResolution = 600;

private:
    struct Job;
    void FlushPage();
    void EndJob();

    std::unique_ptr<TCanvas> canvas_;
    std::unique_ptr<Job> job_;
    int resolution_ = 0;
    bool aborted_ = false;
};

// The program's printer, made on first use.
TPrinter* Printer();

// The VCL's print and printer-setup dialogs: Execute asks the UI host
// (scripted in tests), showing the program's printer's choices, and on
// confirmation keeps the chosen printer, paper and orientation in Printer().
// False when cancelled (nothing changes) or while a document is printing.
class TPrinterSetupDialog {
public:
    virtual ~TPrinterSetupDialog() = default;
    bool Execute();

protected:
    virtual bool IsPrint() const { return false; }
};

class TPrintDialog : public TPrinterSetupDialog {
protected:
    bool IsPrint() const override { return true; }
};
