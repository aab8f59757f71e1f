#include "kit/ReadingOrderFocus.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QSet>

#include <algorithm>

namespace vellora::focuschain {

QList<QWidget*> readingOrder(QWidget* screen, const QList<QWidget*>& regions,
                             const std::function<bool(QWidget*)>& skip) {
    struct Stop {
        QWidget* widget;
        int region;
        QRect rect;  // in the screen's coordinates
    };
    // A control that hands the keyboard to a part of its own (an input to
    // its field) is the stop, for the part too.
    const QList<QWidget*> all = screen->findChildren<QWidget*>();
    QSet<QWidget*> represented;
    for (QWidget* w : all) {
        QWidget* proxy = w->focusProxy();
        if (proxy && w->isAncestorOf(proxy)) represented.insert(proxy);
    }
    QList<Stop> stops;
    for (QWidget* w : all) {
        QWidget* proxy = w->focusProxy();
        const bool ownPart = proxy && w->isAncestorOf(proxy);
        if (represented.contains(w) || (proxy && !ownPart)) continue;
        QWidget* taker = ownPart ? proxy : w;
        if (!(taker->focusPolicy() & Qt::TabFocus) || !taker->isEnabled() || !taker->isVisibleTo(screen)) continue;
        if (!w->isEnabled() || !w->isVisibleTo(screen)) continue;
        if (w->window() != screen->window() || w->size().isEmpty()) continue;
        if (skip && skip(w)) continue;
        int region = -1;
        for (int i = 0; i < regions.size(); ++i) {
            if (regions[i] && (regions[i] == w || regions[i]->isAncestorOf(w))) {
                region = i;
                break;
            }
        }
        stops.append({w, region, QRect(w->mapTo(screen, QPoint(0, 0)), w->size())});
    }
    // A pane that hands the keyboard to one of the controls it holds (a
    // picker to its list, below its own buttons) is where they are, not one
    // stop before them all: that control stands in its own place among them,
    // so that Shift+Tab from a picker's list reaches the buttons above it.
    for (Stop& s : stops) {
        QWidget* proxy = s.widget->focusProxy();
        if (!proxy || !s.widget->isAncestorOf(proxy)) continue;
        const bool holdsOthers = std::any_of(stops.begin(), stops.end(), [&s, proxy](const Stop& other) {
            return other.widget != s.widget && s.widget->isAncestorOf(other.widget) && other.widget != proxy &&
                   !proxy->isAncestorOf(other.widget);
        });
        if (!holdsOthers) continue;
        s.widget = proxy;
        s.rect = QRect(proxy->mapTo(screen, QPoint(0, 0)), proxy->size());
    }
    if (skip) stops.removeIf([&skip](const Stop& s) { return skip(s.widget); });
    // A scroll area that holds controls is where they are, not one of them:
    // it would be a stop that shows nothing.
    QList<QWidget*> containers;
    for (const Stop& s : stops) {
        if (!qobject_cast<QAbstractScrollArea*>(s.widget)) continue;
        if (std::any_of(stops.begin(), stops.end(), [&s](const Stop& other) {
                // (isAncestorOf counts a widget as its own ancestor.)
                return other.widget != s.widget && s.widget->isAncestorOf(other.widget);
            }))
            containers.append(s.widget);
    }
    stops.removeIf([&containers](const Stop& s) { return containers.contains(s.widget); });
    std::stable_sort(stops.begin(), stops.end(), [](const Stop& a, const Stop& b) {
        if (a.region != b.region) return a.region < b.region;
        return a.rect.top() < b.rect.top();
    });
    // Lines: a stop whose middle lies within the first stop of the line.
    QList<QWidget*> ordered;
    for (int begin = 0; begin < stops.size();) {
        int end = begin + 1;
        const Stop& first = stops[begin];
        while (end < stops.size() && stops[end].region == first.region &&
               stops[end].rect.center().y() <= first.rect.bottom())
            ++end;
        std::stable_sort(stops.begin() + begin, stops.begin() + end,
                         [](const Stop& a, const Stop& b) { return a.rect.left() < b.rect.left(); });
        for (int i = begin; i < end; ++i) ordered.append(stops[i].widget);
        begin = end;
    }
    return ordered;
}

bool focusNextInReadingOrder(QWidget* screen, bool next, const QList<QWidget*>& regions,
                             const std::function<bool(QWidget*)>& skip) {
    const QList<QWidget*> stops = readingOrder(screen, regions, skip);
    if (stops.isEmpty()) return false;
    QWidget* focused = QApplication::focusWidget();
    int at = -1;
    // The stop itself, else the innermost stop holding the focused widget
    // (a list holds the choosers of its rows).
    at = int(stops.indexOf(focused));
    for (int i = 0; focused && at < 0 && i < stops.size(); ++i) {
        if (!stops[i]->isAncestorOf(focused)) continue;
        bool inner = true;
        for (QWidget* other : stops)
            inner = inner && !(other != stops[i] && stops[i]->isAncestorOf(other) && other->isAncestorOf(focused));
        if (inner) at = i;
    }
    const int count = int(stops.size());
    const int target = at < 0 ? (next ? 0 : count - 1) : (at + (next ? 1 : -1) + count) % count;
    stops[target]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

}  // namespace vellora::focuschain
