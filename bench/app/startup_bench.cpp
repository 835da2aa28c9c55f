// Start-up cost of the client beside a bare Qt WebEngine view: time from process start to the
// loading page's load end, and resident memory of the whole process tree right after it.
// Run on a display: xvfb-run -a build/bench/app/startup_bench [runs]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <csignal>
#include <vector>

namespace {

// The result of one run; milliseconds stays -1 and residentMiB stays 0 when the load end never
// appeared.
struct Sample {
    double milliseconds = -1;
    double residentMiB = 0;
};

// Gathers the children of every thread of pid from /proc; a process that has gone away yields an
// empty list.
QList<qint64> childrenOf(qint64 pid)
{
    QList<qint64> children;
    const QStringList tasks = QDir(QString("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& task : tasks) {
        QFile file(QString("/proc/%1/task/%2/children").arg(pid).arg(task));
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray& child : file.readAll().split(' '))
                if (!child.trimmed().isEmpty())
                    children << child.trimmed().toLongLong();
    }
    return children;
}

QList<qint64> processTree(qint64 root)
{
    // Breadth-first: the list grows while it is walked, so grandchildren and deeper descendants
    // are reached too, with the root first.
    QList<qint64> tree = {root};
    for (int i = 0; i < tree.size(); ++i)
        tree << childrenOf(tree[i]);
    return tree;
}

double residentKiB(qint64 pid)
{
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble();
    return 0;
}

Sample measure(const QString& program, const QStringList& arguments, const QString& workingDirectory)
{
    Sample sample;
    QProcess process;
    process.setWorkingDirectory(workingDirectory);
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    QByteArray seen;
    // Polls stderr in 10 ms waits for up to 60 s; the output is accumulated, so a marker split
    // across two reads is still found.
    while (clock.elapsed() < 60000 && !seen.contains("onLoadEnd")) {
        process.waitForReadyRead(10);
        seen += process.readAllStandardError();
    }
    if (seen.contains("onLoadEnd")) {
        // Time from start() until the marker was seen, accurate only to the polling step.
        sample.milliseconds = clock.nsecsElapsed() / 1e6;
        double kib = 0;
        // Sums the resident memory of the root and all its descendants at the moment the load end
        // was seen.
        for (qint64 pid : processTree(process.processId()))
            kib += residentKiB(pid);
        sample.residentMiB = kib / 1024;
    }
    // The tree is listed again and killed with SIGKILL whether or not the load end came, so no run
    // leaves processes behind for the next one.
    for (qint64 pid : processTree(process.processId()))
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    process.waitForFinished(10000);
    return sample;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // Upper median: {1,2,3,4} gives 3; an empty list gives 0.
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // At least one run: a non-number makes atoi return 0, which is raised to 1.
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const QString here = QCoreApplication::applicationDirPath();
    const QString stage = QString(STAGE_DIR);

    QTemporaryDir programDir;
    // Only the client binary and its loading page are copied, so every run starts from a program
    // directory that holds just these.
    for (const QString& file : {"Rurirovove", "loading.html"})
        QFile::copy(stage + "/" + file, programDir.filePath(file));
    QFile::setPermissions(programDir.filePath("Rurirovove"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    std::vector<double> clientMs, clientMiB, bareMs, bareMiB;
    for (int run = 0; run < runs; ++run) {
        // uCache is removed before each client run, so every run starts with an empty browser
        // profile and cache.
        QDir(programDir.filePath("uCache")).removeRecursively();
        const Sample client = measure(programDir.filePath("Rurirovove"), {}, programDir.path());
        // The bare view loads the same loading.html and starts only after the client's process
        // tree has been killed.
        const Sample bare = measure(here + "/bare_webview", {programDir.filePath("loading.html")}, programDir.path());
        std::printf("run %d: client %.0f ms %.1f MiB, bare view %.0f ms %.1f MiB\n", run + 1, client.milliseconds,
                    client.residentMiB, bare.milliseconds, bare.residentMiB);
        clientMs.push_back(client.milliseconds);
        clientMiB.push_back(client.residentMiB);
        bareMs.push_back(bare.milliseconds);
        bareMiB.push_back(bare.residentMiB);
    }
    const double cm = median(clientMs), bm = median(bareMs), cr = median(clientMiB), br = median(bareMiB);
    std::printf("\nmedian over %d runs      client      bare view   ratio\n", runs);
    // A ratio above 1 means the client took longer, or held more memory, than the bare view.
    std::printf("start to loading page   %6.0f ms   %6.0f ms   %.2f\n", cm, bm, cm / bm);
    std::printf("resident process tree   %6.1f MiB  %6.1f MiB  %.2f\n", cr, br, cr / br);
    return 0;
}
