#pragma once

// What the window benchmarks measure of the GUI thread's event loop: the
// longest time it did not answer (a 10 ms timer's largest gap between two
// ticks), and the time it spent working rather than waiting for events.

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace vellora::bench {

// Ticks every 10 ms while it runs; the longest gap between two ticks (or
// from the start to the first) is the longest time the event loop left a
// window without an answer.
class EventLoopGapMeter {
public:
    EventLoopGapMeter() {
        ticker_.setTimerType(Qt::PreciseTimer);
        ticker_.setInterval(10);
        QObject::connect(&ticker_, &QTimer::timeout, [this] {
            longestMs_ = std::max(longestMs_, sinceTick_.nsecsElapsed() / 1e6);
            sinceTick_.restart();
        });
    }

    void start() {
        longestMs_ = 0;
        sinceTick_.start();
        ticker_.start();
    }
    // Counts the time since the last tick too: work that held the loop
    // until the end never let it tick again.
    void stop() {
        longestMs_ = std::max(longestMs_, sinceTick_.nsecsElapsed() / 1e6);
        ticker_.stop();
    }
    double longestGapMs() const { return longestMs_; }

private:
    QTimer ticker_;
    QElapsedTimer sinceTick_;
    double longestMs_ = 0;
};

// The time the GUI thread's event loop spends awake (handling events,
// painting, the app's own work) rather than blocked waiting for events:
// what taking in an answer costs the window, whatever the network's delay.
class EventLoopBusyTime {
public:
    EventLoopBusyTime() {
        QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread());
        QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, &context_, [this] {
            if (!awake_.isValid()) awake_.start();
        });
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, &context_, [this] {
            if (!awake_.isValid()) return;
            busyNs_ += awake_.nsecsElapsed();
            awake_.invalidate();
        });
    }

    // Starts counting afresh from now (the caller is awake).
    void restart() {
        busyNs_ = 0;
        awake_.start();
    }
    // The busy time since restart(), in ms.
    double busyMs() const { return (busyNs_ + (awake_.isValid() ? awake_.nsecsElapsed() : 0)) / 1e6; }

private:
    QObject context_;
    QElapsedTimer awake_;
    qint64 busyNs_ = 0;
};

}  // namespace vellora::bench
