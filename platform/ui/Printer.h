// The printer: the VCL's TPrinter over the toolkit's printing support. A
// page is drawn by the same raster engine as the screen, on a 32-bit page
// surface at the printer's resolution (at most 600 dpi, lowered so that the
// page stays within about 64 MiB), and handed to the printer in bands of
// rows as images, so that preview and print are the same pixels.
//
// Pages go to the default printer where one is installed, and to a PDF file
// otherwise, or always when a PDF file is named (PdfFileName, else the
// environment variable TELLURION_PRINT_PDF). The PDF is written to a
// temporary file beside it and renamed over it at EndDoc; Abort leaves
// nothing behind.
#pragma once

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
