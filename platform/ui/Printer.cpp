// The printer: pages drawn by the raster engine on a page surface, handed to
// the toolkit's printer or PDF writer in bands of rows.
#include "platform/ui/Printer.h"

#include <QFile>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QApplication>
#include <QPageSetupDialog>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/gdi/GdiInternal.h"
#include "platform/ui/UiHost.h"
#include "platform/vcl/Cp1252.h"
#include "platform/vcl/FileIO.h"

namespace {

constexpr int kPdfResolution = 300;
constexpr int kBandRows = 512;

QString ToQt(const AnsiString& s) { return QString::fromStdString(Cp1252ToUtf8(s)); }

// The PDF file to print to: the printer's own setting, else the
// environment variable.
AnsiString PdfTarget(const AnsiString& setting)
{
    if (!setting.IsEmpty()) return setting;
    const char* env = std::getenv("TELLURION_PRINT_PDF");
    return env && *env ? Utf8ToCp1252(env) : AnsiString();
}

// The page in pixels at dpi.
QSize PagePixels(const QPageLayout& layout, int dpi) { return layout.fullRectPixels(dpi).size(); }

// Rows of a band of a page width pixels wide and height high: as many as
// the bound allows, a multiple of eight (so that hatch patterns join).
int BandRows(int width, int height, uint64_t maxBytes)
{
    const uint64_t row = uint64_t(std::max(width, 1)) * 4;
    uint64_t rows = maxBytes / row;
    rows = std::max<uint64_t>(rows - rows % 8, 8);
    return int(std::min<uint64_t>(rows, uint64_t(std::max(height, 1))));
}

} // namespace

struct TPrinter::Job {
    // Exactly one of the two.
    std::unique_ptr<QPrinter> printer;
    std::unique_ptr<QPdfWriter> pdf;
    TAtomicFile file;     // the PDF's temporary file
    QFile output;         // the toolkit's view of it
    QPainter painter;
    int dpi = kPdfResolution;
    QSize page;
    int bandRows = 0;
    GdiBitmap* surface = nullptr;
    HDC dc = nullptr;
    bool sent = false;  // the page went out band by band

    QPagedPaintDevice* Device() const
    {
        return printer ? static_cast<QPagedPaintDevice*>(printer.get()) : static_cast<QPagedPaintDevice*>(pdf.get());
    }
    ~Job()
    {
        if (dc) DeleteDC(dc);
        if (surface) gdi::DestroySurface(surface);
    }
};

TPrinter::TPrinter() : canvas_(std::make_unique<TCanvas>()) {}

TPrinter::~TPrinter()
{
    if (job_) Abort();
}

TPrinter* Printer()
{
    static TPrinter printer;
    return &printer;
}

void TPrinter::SetResolution(int dpi) { resolution_ = dpi <= 0 ? 0 : std::min(dpi, kMaxResolution); }

namespace {

struct Paper {
    const char* name;
    QPageSize::PageSizeId id;
};
constexpr Paper kPapers[] = {
    {"A4", QPageSize::A4}, {"Letter", QPageSize::Letter}, {"Legal", QPageSize::Legal},
    {"A3", QPageSize::A3}, {"A5", QPageSize::A5},
};

QPageSize::PageSizeId PaperId(const AnsiString& name)
{
    for (const Paper& p : kPapers)
        if (name == p.name) return p.id;
    return QPageSize::A4;
}

// The paper's name, "A4" for one that is not in the table.
AnsiString PaperName(QPageSize::PageSizeId id)
{
    for (const Paper& p : kPapers)
        if (p.id == id) return p.name;
    return "A4";
}

QPageLayout PageLayout(const AnsiString& paper, TPrinterOrientation o)
{
    return QPageLayout(QPageSize(PaperId(paper)), o == poLandscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                       QMarginsF(0, 0, 0, 0));
}

// The chosen printer when it is installed, else the default one (null info
// when there is none).
QPrinterInfo ChosenPrinter(const AnsiString& name)
{
    if (!name.IsEmpty()) {
        const QPrinterInfo info = QPrinterInfo::printerInfo(ToQt(name));
        if (!info.isNull()) return info;
    }
    return QPrinterInfo::defaultPrinter();
}

} // namespace

bool TPrinterSetupDialog::Execute()
{
    TPrinter* printer = Printer();
    if (printer->Printing) return false;
    PrinterDialogRequest request;
    request.print = IsPrint();
    request.printer = printer->PrinterName;
    request.paper = printer->PaperName;
    request.landscape = printer->Orientation == poLandscape;
    bool chosen = false;
    RunOnUiThread([&] {
        if (UiHost* host = GetUiHost()) chosen = host->PrinterDialog(request);
    });
    if (!chosen || printer->Printing) return false;
    printer->PrinterName = request.printer;
    printer->PaperName = PaperName(PaperId(request.paper));
    printer->Orientation = request.landscape ? poLandscape : poPortrait;
    return true;
}

bool QtUiHost::PrinterDialog(PrinterDialogRequest& request)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
    QPrinter printer(QPrinter::HighResolution);
    const QPrinterInfo info = ChosenPrinter(request.printer);
    if (info.isNull())
        printer.setOutputFormat(QPrinter::PdfFormat);
    else
        printer.setPrinterName(info.printerName());
    printer.setFullPage(true);
    printer.setPageLayout(PageLayout(request.paper, request.landscape ? poLandscape : poPortrait));
    int result = QDialog::Rejected;
    if (request.print) {
        QPrintDialog dialog(&printer, QApplication::activeWindow());
        dialog.setOption(QAbstractPrintDialog::PrintToFile, false);
        result = dialog.exec();
    } else {
        QPageSetupDialog dialog(&printer, QApplication::activeWindow());
        result = dialog.exec();
    }
    if (result != QDialog::Accepted) return false;
    if (printer.outputFormat() == QPrinter::NativeFormat)
        request.printer = Utf8ToCp1252(printer.printerName().toStdString());
    request.paper = PaperName(printer.pageLayout().pageSize().id());
    request.landscape = printer.pageLayout().orientation() == QPageLayout::Landscape;
    return true;
}

int TPrinter::GetResolution() const
{
    if (job_) return job_->dpi;
    return resolution_ ? resolution_ : kPdfResolution;
}

int TPrinter::GetPageWidth() const
{
    if (job_) return job_->page.width();
    return PagePixels(PageLayout(PaperName, Orientation), GetResolution()).width();
}

int TPrinter::GetPageHeight() const
{
    if (job_) return job_->page.height();
    return PagePixels(PageLayout(PaperName, Orientation), GetResolution()).height();
}

int TPrinter::GetBandRows() const
{
    if (job_) return job_->bandRows;
    return BandRows(GetPageWidth(), GetPageHeight(), MaxBandBytes);
}

int TPrinter::BandCount() const
{
    const int rows = GetBandRows();
    return rows > 0 ? (GetPageHeight() + rows - 1) / rows : 0;
}

void TPrinter::BeginDoc()
{
    if (job_) throw EPrinter("Printing in progress");
    aborted_ = false;
    auto job = std::make_unique<Job>();
    const AnsiString pdfName = PdfTarget(PdfFileName);
    const QPageLayout layout = PageLayout(PaperName, Orientation);
    // The printer chosen in the setup, else the default one.
    const QPrinterInfo info = pdfName.IsEmpty() ? ChosenPrinter(PrinterName) : QPrinterInfo();
    if (!info.isNull()) {
        job->printer = std::make_unique<QPrinter>(info, QPrinter::HighResolution);
        QPrinter& p = *job->printer;
        p.setFullPage(true);
        p.setPageLayout(layout);
        p.setDocName(ToQt(Title));
        int native = p.resolution();
        job->dpi = std::min(resolution_ ? resolution_ : native, kMaxResolution);
        p.setResolution(job->dpi);
    } else {
        if (pdfName.IsEmpty()) throw EPrinter("There is no default printer currently selected");
        if (!job->file.Open(pdfName) || !job->output.open(job->file.Fd(), QIODevice::WriteOnly))
            throw EPrinter("Cannot create the file " + pdfName + ": " + AnsiString(std::strerror(errno)));
        job->pdf = std::make_unique<QPdfWriter>(&job->output);
        QPdfWriter& w = *job->pdf;
        w.setPageLayout(layout);
        w.setTitle(ToQt(Title));
        w.setCreator(QStringLiteral("Tellurion"));
        job->dpi = resolution_ ? resolution_ : kPdfResolution;
    }
    job->page = PagePixels(layout, job->dpi);
    if (job->printer)
        job->printer->setResolution(job->dpi);
    else
        job->pdf->setResolution(job->dpi);
    job->bandRows = BandRows(job->page.width(), job->page.height(), MaxBandBytes);
    job->surface = gdi::CreateSurface(job->page.width(), job->bandRows);
    if (!job->surface || job->surface->width != job->page.width() || job->surface->height != job->bandRows)
        throw EPrinter("Out of memory for the printer page");
    std::memset(job->surface->bits, 0xFF, job->surface->ImageSize());
    job->dc = gdi::CreateSurfaceDC(job->surface, nullptr);
    job->dc->dpi = job->dpi;
    if (!job->painter.begin(job->Device())) throw EPrinter("The printer cannot start the document");
    // Bands go into a PDF compressed without loss (no JPEG).
    job->painter.setRenderHint(QPainter::LosslessImageRendering);
    job_ = std::move(job);
    canvas_->Handle = job_->dc;
}

namespace {

// Sends the surface's rows that lie on the page, the surface's first row
// at page row top, in images of at most kBandRows rows.
void SendRows(QPainter& painter, GdiBitmap* s, int top, int pageHeight)
{
    const int height = std::min(s->height, pageHeight - top);
    for (int y = 0; y < height; y += kBandRows) {
        const int rows = std::min(kBandRows, height - y);
        // Opaque pixels: the fourth byte of the surface is not alpha.
        QImage band(s->Row(y), s->width, rows, s->stride, QImage::Format_RGB32);
        painter.drawImage(QPoint(0, top + y), band);
    }
}

} // namespace

void TPrinter::FlushPage()
{
    Job& j = *job_;
    if (!j.sent) SendRows(j.painter, j.surface, 0, j.page.height());
}

bool TPrinter::DrawPage(const std::function<bool(TCanvas* canvas)>& draw)
{
    if (!job_) throw EPrinter("Printer is not currently printing");
    Job& j = *job_;
    HDC dc = j.dc;
    // Every band starts from the same origin, position and clip; colours,
    // modes and objects stay as the canvas, which keeps track of them, has
    // them.
    const DeviceContext start = *dc;
    auto reset = [&](int top) {
        dc->band = POINT{0, top};
        dc->viewport = POINT{start.viewport.x, int(int64_t(start.viewport.y) - top)};
        dc->pos = start.pos;
        dc->hasClip = start.hasClip;
        dc->clip = start.clip;
        if (start.hasClip) {
            dc->clip.top -= top;
            dc->clip.bottom -= top;
        }
    };
    for (int top = 0; top < j.page.height(); top += j.bandRows) {
        std::memset(j.surface->bits, 0xFF, j.surface->ImageSize());
        reset(top);
        const bool ok = draw(canvas_.get());
        reset(0);
        if (!ok) return false;
        SendRows(j.painter, j.surface, top, j.page.height());
        j.sent = true;
    }
    return true;
}

void TPrinter::NewPage()
{
    if (!job_) throw EPrinter("Printer is not currently printing");
    FlushPage();
    job_->Device()->newPage();
    job_->sent = false;
    std::memset(job_->surface->bits, 0xFF, job_->surface->ImageSize());
    // A fresh page starts with the canvas's objects and state as they are.
}

void TPrinter::EndJob()
{
    canvas_->Handle = nullptr;
    job_.reset();
}

void TPrinter::EndDoc()
{
    if (!job_) throw EPrinter("Printer is not currently printing");
    FlushPage();
    const bool painted = job_->painter.end();
    bool ok = painted;
    if (job_->pdf) {
        job_->pdf.reset();   // writes the rest of the file
        job_->output.close();
        ok = ok && job_->file.Commit();
    }
    const int err = errno;
    EndJob();
    if (!ok) throw EPrinter("The document could not be completed: " + AnsiString(std::strerror(err)));
}

void TPrinter::Abort()
{
    if (!job_) return;
    if (job_->printer) job_->printer->abort();
    job_->painter.end();
    job_->pdf.reset();
    job_->output.close();
    job_->file.Abort();
    aborted_ = true;
    EndJob();
}
