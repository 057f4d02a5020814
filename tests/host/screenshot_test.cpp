// Starts qeldocprop --screenshot from the built tree on a fresh catalogue, under Xvfb when it
// is installed (the offscreen platform otherwise), and checks every picture it leaves: there,
// the size of the window it shows, and not blank. The pictures stay in the build folder.
#include <gtest/gtest.h>

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <map>

#include "library/application.h"
#include "library/data_settings.h"
#include "library/report.h"
#include "library/store.h"

namespace {

const QStringList kMain = {"main-general.png", "main-database.png", "main-excel.png",
                           "main-macro.png",   "main-related.png",  "main-whereused.png"};
const QStringList kDialogs = {"frmDS.png",     "frmReports.png",     "frmReferences.png",
                              "frmMacros.png", "frmUsers.png",       "frmHistory.png",
                              "frmSearch.png", "frmFolderRights.png"};
// A run of the sample's large report: its progress window while rows come, its run history.
const QStringList kRuns = {"run-progress.png", "run-history.png"};

struct Outcome {
    int exitCode = -1;
    QString output;
};

// `pixels`: under Xvfb when it is installed, so that the pictures are drawn as on a screen;
// otherwise (and for tests that look only at what the run did) on the offscreen platform.
Outcome runProgram(const QString& shots, const QString& home, const QStringList& more = {},
                   bool pixels = true) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", home + "/data");
    env.insert("XDG_CONFIG_HOME", home + "/config");
    env.insert("HOME", home);
    QString program = QStringLiteral(QELDOCPROP_PROGRAM);
    QStringList args = more + QStringList{"--screenshot", shots};
    const QString xvfb = pixels ? QStandardPaths::findExecutable("xvfb-run") : QString();
    if (!xvfb.isEmpty()) {
        args = QStringList{"-a", "-s", "-screen 0 1600x1200x24", program} + args;
        program = xvfb;
    } else {
        env.insert("QT_QPA_PLATFORM", "offscreen");
    }
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    Outcome r;
    if (!p.waitForFinished(180000)) {
        p.kill();
        p.waitForFinished();
        r.output = "timed out\n";
    }
    r.output += QString::fromLocal8Bit(p.readAll());
    if (p.exitStatus() == QProcess::NormalExit) r.exitCode = p.exitCode();
    return r;
}

std::map<QString, QSize> readManifest(const QString& path) {
    std::map<QString, QSize> sizes;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return sizes;
    QTextStream in(&f);
    while (!in.atEnd()) {
        QStringList parts = in.readLine().split(' ', Qt::SkipEmptyParts);
        if (parts.size() == 3) sizes[parts[0]] = QSize(parts[1].toInt(), parts[2].toInt());
    }
    return sizes;
}

// The share of the most common colour, and how many colours there are.
std::pair<double, size_t> colours(const QImage& image) {
    std::map<QRgb, size_t> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
    size_t top = 0;
    for (const auto& [c, n] : counts) top = std::max(top, n);
    return {double(top) / double(image.width() * image.height()), counts.size()};
}

TEST(Screenshots, EveryWindowIsSavedAtItsSizeAndShowsSomething) {
    const QString shots = QStringLiteral(QELDOCPROP_SHOTS);
    QDir(shots).removeRecursively();
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());

    Outcome r = runProgram(shots, home.path());
    ASSERT_EQ(r.exitCode, 0) << r.output.toStdString();
    EXPECT_TRUE(QFile::exists(home.path() + "/data/qeldocprop/catalogue.db"))
        << "the default catalogue is made in the data folder";

    const auto sizes = readManifest(shots + "/manifest.txt");
    std::map<QString, QImage> images;
    for (const QString& name : kMain + kDialogs + kRuns) {
        SCOPED_TRACE(name.toStdString());
        QImage image(shots + "/" + name);
        ASSERT_FALSE(image.isNull()) << "missing or unreadable";
        auto it = sizes.find(name);
        ASSERT_NE(it, sizes.end()) << "not in the manifest";
        EXPECT_EQ(image.size(), it->second) << "the picture is not the whole window";
        if (kMain.contains(name)) {
            EXPECT_EQ(image.size(), QSize(1280, 800));
        }
        EXPECT_GE(image.width(), 200);
        EXPECT_GE(image.height(), 150);
        auto [share, count] = colours(image);
        EXPECT_GT(count, 16u) << "too few colours: nothing drawn";
        EXPECT_LT(share, 0.97) << "one colour covers almost everything: blank";
        images[name] = image;
    }
    // Each tab shows something of its own.
    for (int i = 0; i < kMain.size(); ++i)
        for (int j = i + 1; j < kMain.size(); ++j)
            EXPECT_NE(images[kMain[i]], images[kMain[j]])
                << kMain[i].toStdString() << " and " << kMain[j].toStdString() << " are alike";
}

// The pictures in the shots folder.
QStringList picturesIn(const QString& shots) {
    return QDir(shots).entryList({"*.png"}, QDir::Files, QDir::Name);
}

TEST(Screenshots, AnyCatalogueIsPicturedWithTheReportsItHas) {
    // Not the sample: the first report is checked out by someone else (its buttons are off) but
    // has a data source; the second has nothing but can be edited.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const std::string path = (home.path() + "/own.db").toStdString();
    int32_t ana = 0;
    {
        auto app = qel::Application::open("sqlite:" + path);
        ana = app->CreateUser(std::string("Ana"), std::string("Pop"));
        int32_t bob = app->CreateUser(std::string("Bob"), std::string("Ek"));
        int32_t folder = app->CreateCategory(qel::kRootCategory, "Ops");
        int32_t locked = app->CreateReport(folder, "A checked-out report", 0);
        app->CreateReport(folder, "B plain report", 0);
        auto ds = app->NewDataSource();
        ds->setName("Warehouse");
        ds->setConnectionString("DSN=warehouse");
        ASSERT_TRUE(ds->Save());
        auto r = app->GetReport(locked, false);
        auto d = app->NewDataSettings();
        d->setDataSource(app->GetDataSource(ds->IdDataSource()));
        r->setDataSettings(d);
        ASSERT_TRUE(r->Save());
        app->setIdCurrentUser(bob);
        ASSERT_TRUE(app->CheckOut(locked));
    }
    const QString shots = home.path() + "/shots";
    Outcome r =
        runProgram(shots, home.path(),
                   {QString::fromStdString("sqlite:" + path), "--user", QString::number(ana)});
    ASSERT_EQ(r.exitCode, 0) << r.output.toStdString();
    QStringList all = kMain + kDialogs;
    all.sort();
    EXPECT_EQ(picturesIn(shots), all) << r.output.toStdString();
    for (const QString& name : kMain + kDialogs)
        EXPECT_FALSE(r.output.contains(name + " left out")) << r.output.toStdString();
    // Its reports have no query to run.
    for (const QString& name : kRuns)
        EXPECT_TRUE(r.output.contains(name + " left out: ")) << r.output.toStdString();
}

TEST(Screenshots, WhatNoReportCanShowIsLeftOutWithAReason) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const std::string path = (home.path() + "/folders.db").toStdString();
    {
        auto app = qel::Application::open("sqlite:" + path);
        app->CreateUser(std::string("Ana"), std::string("Pop"));
        app->CreateCategory(qel::kRootCategory, "Empty");
    }
    const QString shots = home.path() + "/shots";
    Outcome r = runProgram(shots, home.path(), {QString::fromStdString("sqlite:" + path)}, false);
    ASSERT_EQ(r.exitCode, 0) << r.output.toStdString();
    EXPECT_EQ(picturesIn(shots), QStringList({"frmFolderRights.png", "frmMacros.png",
                                              "frmSearch.png", "frmUsers.png", "main-general.png"}))
        << r.output.toStdString();
    for (const QString& name : QStringList(kMain + kDialogs + kRuns)) {
        if (name == "frmMacros.png" || name == "frmSearch.png" || name == "frmUsers.png" ||
            name == "frmFolderRights.png" || name == "main-general.png")
            continue;
        EXPECT_TRUE(r.output.contains(name + " left out: ")) << name.toStdString() << "\n"
                                                             << r.output.toStdString();
    }
}

TEST(Screenshots, AMessageWithNobodyToAnswerIsWrittenOutAndTheRunFails) {
    // The settings file is a folder: storing a dialog's placement fails when it closes, and the
    // error reporter's message comes up with nobody at the screen.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ASSERT_TRUE(QDir().mkpath(home.path() + "/config/QELDocProp/settings.ini"));
    Outcome r = runProgram(home.path() + "/shots", home.path(), {}, false);
    EXPECT_EQ(r.exitCode, 1) << r.output.toStdString();
    EXPECT_FALSE(r.output.contains("timed out")) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains("came up with nobody to answer")) << r.output.toStdString();
    // The reporter's fields on lines of their own.
    EXPECT_TRUE(r.output.contains("\nNumber : 75\nDescription : ")) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains("\nOrigin : Form_Unload()\n")) << r.output.toStdString();
    EXPECT_FALSE(r.output.contains('\r')) << r.output.toStdString();
}

TEST(Screenshots, AnUnusableCatalogueEndsWithAMessageAndAnError) {
    const std::pair<QString, QString> cases[] = {
        {"postgresql://ana:s3cret@db.example/cat", "postgresql://ana:***@db.example/cat"},
        {"postgresql://ana@db.example/cat?password=s3cret",
         "postgresql://ana@db.example/cat?password=***"},
    };
    for (const auto& [address, shown] : cases) {
        SCOPED_TRACE(address.toStdString());
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_CONFIG_HOME", home.path());
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(QELDOCPROP_PROGRAM),
                {address, "--screenshot", home.path() + "/shots"});
        ASSERT_TRUE(p.waitForFinished(60000));
        const QString out = QString::fromLocal8Bit(p.readAll());
        EXPECT_NE(p.exitCode(), 0);
        EXPECT_TRUE(out.contains("cannot open the catalogue " + shown)) << out.toStdString();
        EXPECT_FALSE(out.contains("s3cret")) << out.toStdString();
    }
}

}  // namespace
