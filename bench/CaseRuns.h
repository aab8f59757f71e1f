#pragma once

// Benchmarks that measure each case in a fresh process of their own program
// (`--case NAME ARGUMENTS...`), so that one case's heap and threads never
// colour the next, and print each figure as the median over the runs.

#include "BenchSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>

#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace vellora::bench {

// Runs the case `runs` times and prints every figure the runs printed, in
// the order they first came, as the median of its values.
inline void printMedianFiguresOfCase(const char* name, const QStringList& arguments, int runs) {
    std::vector<std::string> order;
    std::map<std::string, std::pair<std::vector<double>, std::string>> figures;
    for (int run = 0; run < runs; ++run) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    QStringList{QStringLiteral("--case"), QString::fromLatin1(name)} + arguments);
        if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
            qFatal("the case %s failed", name);
        std::istringstream lines(child.readAllStandardOutput().toStdString());
        std::string figure, unit;
        double value = 0;
        while (lines >> figure >> value >> unit) {
            auto& [values, knownUnit] = figures[figure];
            if (values.empty()) order.push_back(figure);
            values.push_back(value);
            knownUnit = unit;
        }
    }
    for (const auto& figure : order) print(stdout, figure, median(figures[figure].first), figures[figure].second);
}

}  // namespace vellora::bench
