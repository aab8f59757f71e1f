#pragma once

#include <QColor>
#include <QRectF>
#include <QString>

#include <functional>

class QPainter;

namespace vellora {

// The identifier under which tables make and reuse their row views.
inline const QString VLTableRowViewIdentifier = QStringLiteral("VLTableRowViewIdentifier");

// How one row of a kit table looks: the application's own selection (a
// full bar, or a bar ending in a half circle), a light green highlight and
// a separator line along the bottom.
class VLTableRowView {
public:
    bool drawAsSelected() const { return m_drawAsSelected; }
    // Redraws only when the value changes.
    void setDrawAsSelected(bool draw);
    bool rounded() const { return m_rounded; }
    void setRounded(bool rounded) { m_rounded = rounded; }
    qreal backgroundLeftOffset() const { return m_backgroundLeftOffset; }
    void setBackgroundLeftOffset(qreal offset) { m_backgroundLeftOffset = offset; }
    QColor bottomLineColor() const { return m_bottomLineColor; }
    void setBottomLineColor(const QColor& color) { m_bottomLineColor = color; }
    bool highlightGreen() const { return m_highlightGreen; }
    void setHighlightGreen(bool highlight) { m_highlightGreen = highlight; }
    QString identifier() const { return VLTableRowViewIdentifier; }

    // Run when the row must be drawn again; set by the table.
    void setNeedsDisplayHandler(std::function<void()> handler) { m_needsDisplay = std::move(handler); }

    // The whole row in its bounds: background, selection when selected (or
    // drawn as selected), bottom line. No selection shows when the table's
    // highlight style is none.
    void draw(QPainter& painter, QRectF bounds, bool selected, bool highlightNone) const;
    void drawBackground(QPainter& painter, QRectF bounds) const;
    void drawSelection(QPainter& painter, QRectF bounds, bool highlightNone) const;

private:
    bool m_drawAsSelected = false;
    bool m_rounded = false;
    qreal m_backgroundLeftOffset = 0;
    QColor m_bottomLineColor;
    bool m_highlightGreen = false;
    std::function<void()> m_needsDisplay;
};

} // namespace vellora
