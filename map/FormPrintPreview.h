// The print preview window: a panel with the page's proportions fitted into
// the client area, painted by the map control's print preview, with the
// print, printer-setup and map-data actions.
#pragma once

#include <memory>

#include "platform/ui/Actions.h"
#include "platform/ui/Forms.h"
#include "platform/ui/ListControls.h"
#include "platform/ui/ToolControls.h"

class CGBDMap;

// What the preview needs of the main window: its map control and its
// printer-setup and map-data actions.
struct TPreviewOwner {
    CGBDMap* Map = nullptr;
    TAction* PrintSetup = nullptr;
    TAction* MapData = nullptr;
};

class TFormPrintPreview : public TForm {
public:
    TFormPrintPreview(TForm* owner, const TPreviewOwner& link);
    ~TFormPrintPreview() override;

    void FormShow();
    void FormResize();
    void FormClose();
    void cbZoomChange();
    void sbHChange();
    void sbVChange();
    // Fits the page panel (and the scroll bars) into the client area at the
    // zoom of cbZoom and renders the preview into it.
    void FitPage();

    void aFilePrintExecute();
    void aFilePrintCfgExecute();
    void aFileMapDataExecute();
    void aFileQuitExecute() { Close(); }
    void aActionZoomAllExecute();
    void aActionZoomOutExecute();
    void aActionZoomInExecute();

    TAction aFileMapData{"&Datos del mapa", "Editar informe de la siembra"};
    TAction aFilePrint{"&Imprimir", "Imprimir el Mapa"};
    TAction aFilePrintCfg{"&Configurar Impresora", "Configurar Impresora"};
    TAction aFileQuit{"&Salir", "Cerrar la Vista Previa"};
    TAction aActionZoomIn{"Acercar", "Acercar"};
    TAction aActionZoomOut{"Alejar", "Alejar"};
    TAction aActionZoomAll{"Ver &Todo el Mapa", "Ver Todo el Mapa"};

    std::unique_ptr<TPanel> pImg;
    std::unique_ptr<TPanel> pBtns;
    std::unique_ptr<TToolBar> tbFile;
    std::unique_ptr<TToolBar> pZoom;
    std::unique_ptr<TComboBox> cbZoom;
    std::unique_ptr<TScrollBar> sbV;
    std::unique_ptr<TScrollBar> sbH;

    // Where the page panel's left and top stand at scroll position 0.
    int HOrigin = 0;
    int VOrigin = 0;
    bool Attached() const { return attached_; }

    static constexpr int kToolHeight = 32;
    static constexpr int kScrollSize = 16;

private:
    void PlaceTools();

    TPreviewOwner link_;
    bool attached_ = false;
};
