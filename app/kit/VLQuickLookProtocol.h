#pragma once

namespace vellora {

// Adopted by a screen that can show its selected files in the preview panel
// (the files list, the bulk upload).
class VLQuickLookProtocol {
public:
    virtual ~VLQuickLookProtocol() = default;
    virtual bool shouldDisplayQuickLook() = 0;
};

// The shared preview panel as the main window sees it. The panel itself
// lives with the files list and registers itself with setShared.
class VLPreviewPanel {
public:
    virtual ~VLPreviewPanel() = default;
    virtual bool isVisible() const = 0;
    virtual void orderOut() = 0;
    // Shows the panel for the screen that asked, which feeds it its items.
    virtual void makeKeyAndOrderFront(VLQuickLookProtocol* source) = 0;

    // The one panel of the process, or none yet; not owned.
    static VLPreviewPanel* shared();
    static void setShared(VLPreviewPanel* panel);
};

}  // namespace vellora
