// Whole update runs against the in-process simulated camera. Long waits are driven by
// calling the timer slots: the dialog's own ticks are set far beyond any test's length.
#include "camera/caminfo.h"
#include "sim/camerasim.h"
#include "tests/support/logcapture.h"
#include "tests/support/modalwatcher.h"
#include "update/dialogprogressbar.h"

#include <QAbstractButton>
#include <QLabel>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

const QString kCredential = QStringLiteral("YWRtaW46cGFzc3dvcmQ=");  // admin:password

struct PlannedFile {
    const char* member;
    const char* name;
    QByteArray content;  // written to the folder; a null array leaves the file out
    int vupno;
};

QByteArray fw(const char* component, const char* version)
{
    return QByteArray("KELVORA-SIM-FW component=") + component + " version=" + version + "\nbody\r\n\0\xff--x";
}

bool invoke(DialogProgressBar& d, const char* slot)
{
    return QMetaObject::invokeMethod(&d, slot, Qt::DirectConnection);
}

QTimer* timer(DialogProgressBar& d, const char* name)
{
    return d.findChild<QTimer*>(QLatin1String(name));
}

// The operator's caller: start, and run the dialog modally only when asked to.
// A driver, if given, runs inside the modal loop; a guard ends a loop nothing closes.
struct Outcome {
    int start = -1;
    bool hung = false;
};

Outcome runAsCaller(DialogProgressBar& d, const vup_file_info& set, const std::function<void()>& driver = {})
{
    Outcome o;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &d, [&] {
        o.hung = true;
        d.done(QDialog::Rejected);
    });
    o.start = d.DIAPRO_StartVerUp(set);
    if (o.start == 0) {
        guard.start(20000);
        if (driver)
            QTimer::singleShot(0, &d, driver);
        d.exec();
    }
    return o;
}

bool waitFor(const std::function<bool()>& condition, int ms = 5000)
{
    return QTest::qWaitFor(condition, ms);
}

// Lets each file be uploaded and ticks the reset wait by hand until the camera is back,
// for every file, until the run ends.
void driveToEnd(DialogProgressBar& d)
{
    for (int file = 0; file < 10 && d.isRunInProgress(); ++file) {
        if (!waitFor([&] { return DiaPro_mode == 1 || !d.isRunInProgress(); }))
            return;
        for (int tick = 0; tick < 200 && d.isRunInProgress() && DiaPro_mode != 0; ++tick) {
            invoke(d, "DIAPRO_timeout2");
            if (!waitFor([&] { return DiaPro_mode != 2 || !d.isRunInProgress(); }))
                return;
            QTest::qWait(5);
        }
    }
}

} // namespace

Q_DECLARE_METATYPE(PlannedFile)
Q_DECLARE_METATYPE(SimFaults)

class TestDialogProgressBar : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void form();
    void wireBytes_data();
    void wireBytes();
    void runs_data();
    void runs();
    void threeFilesShowProgress();
    void cameraNeverBack();
    void networkVersion_data();
    void networkVersion();
    void uploadWaitsSummedOverRun();
    void escapeAndCloseIgnoredDuringRun();

private:
    vup_file_info makeSet(int model, const QList<PlannedFile>& files, const QString& subdir = QStringLiteral("fw"));
    std::unique_ptr<DialogProgressBar> makeDialog();
    void verifyEnded(DialogProgressBar& d);

    std::unique_ptr<CameraSim> m_sim;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ModalWatcher> m_watcher;
    std::unique_ptr<LogCapture> m_log;
};

void TestDialogProgressBar::init()
{
    m_sim = std::make_unique<CameraSim>();
    QVERIFY(m_sim->start() > 0);
    m_sim->setRestartTime(std::chrono::milliseconds(0));
    m_dir = std::make_unique<QTemporaryDir>();
    m_watcher = std::make_unique<ModalWatcher>();
    m_log = std::make_unique<LogCapture>();
}

void TestDialogProgressBar::cleanup()
{
    // The credential never reaches the debug log, whatever the run did. Checked after the
    // tear-down, so a failure cannot leave this row's capture and camera to the next.
    const QStringList secrets = credentialForms(QStringLiteral("admin"), QStringLiteral("password"));
    const QStringList leaked = m_log->secretsFound(secrets);
    m_log.reset();
    m_watcher.reset();
    m_sim->stop();
    m_sim.reset();
    m_dir.reset();
    QVERIFY(secrets.contains(kCredential));
    QCOMPARE(leaked, QStringList());
}

vup_file_info TestDialogProgressBar::makeSet(int model, const QList<PlannedFile>& files, const QString& subdir)
{
    m_sim->setModel(model);
    vup_file_info set;
    set.DirPath = m_dir->path() + QLatin1Char('/') + subdir;
    QDir().mkpath(set.DirPath);
    set.Base64 = kCredential;
    set.CamIPAddress = QString::fromStdString(m_sim->address());
    set.Model = model;
    for (const PlannedFile& f : files) {
        for (const Component& c : kComponents) {
            if (qstrcmp(c.member, f.member) == 0)
                set.*c.field = {QString::fromUtf8(f.name), QStringLiteral("V02.11"), f.vupno, RMOCAM_TRUE};
        }
        if (!f.content.isNull()) {
            QFile out(set.DirPath + QLatin1Char('/') + QString::fromUtf8(f.name));
            if (!out.open(QIODevice::WriteOnly) || out.write(f.content) != f.content.size())
                qFatal("cannot write the firmware folder");
        }
    }
    return set;
}

std::unique_ptr<DialogProgressBar> TestDialogProgressBar::makeDialog()
{
    auto d = std::make_unique<DialogProgressBar>(nullptr);
    d->setTickInterval(3600 * 1000);
    return d;
}

void TestDialogProgressBar::verifyEnded(DialogProgressBar& d)
{
    QVERIFY(!d.isRunInProgress());
    QVERIFY(!d.isVisible());
    QVERIFY(!timer(d, "diapro_Timer1")->isActive());
    QVERIFY(!timer(d, "diapro_Timer2")->isActive());
    QCOMPARE(DiaPro_mode, 0);
    QCOMPARE(diapro_currenttime1, 0.0);
    QCOMPARE(diapro_currenttime2, 0.0);
    QCOMPARE(diapro_timeout2, 0);
    QVERIFY(diapro_FileInfo.DirPath.isEmpty() && diapro_FileInfo.Base64.isEmpty());
    QVERIFY(diapro_FileInfo.CamIPAddress.isEmpty() && diapro_FileInfo.Model == 0);
    QCOMPARE(diapro_sort_fileinfo.MaxFileNum, 0);
    QCOMPARE(diapro_sort_fileinfo.FileNum, 0);
    for (const Component& c : kComponents) {
        QVERIFY((diapro_FileInfo.*c.field).FileName.isEmpty() && (diapro_FileInfo.*c.field).Select == 0);
    }
    for (const file_info& f : diapro_sort_fileinfo.files)
        QVERIFY(f.FileName.isEmpty() && f.Vupno == 0);
}

void TestDialogProgressBar::form()
{
    DiaPro_mode = 2;
    diapro_currenttime1 = 17.0;
    diapro_sort_fileinfo.MaxFileNum = 3;
    diapro_FileInfo.Model = CAM_MODELID_QV_TK300;
    auto d = makeDialog();
    verifyEnded(*d);
    QCOMPARE(d->windowTitle(), QStringLiteral("Currently updating"));
    QVERIFY(d->windowFlags().testFlag(Qt::FramelessWindowHint));
    QCOMPARE(d->minimumSize(), QSize(400, 100));
    QCOMPARE(d->maximumSize(), QSize(400, 100));
    QVERIFY(d->findChildren<QAbstractButton*>().isEmpty());
    auto* bar = d->findChild<QProgressBar*>(QStringLiteral("Dia_Prog_Bar"));
    QCOMPARE(bar->geometry(), QRect(50, 40, 271, 23));
    QCOMPARE(bar->maximum(), 100);
    auto* num = d->findChild<QLabel*>(QStringLiteral("Dia_Prog_NumLabel"));
    QCOMPARE(num->parentWidget(), d.get());
    QCOMPARE(num->geometry(), QRect(30, 5, 50, 20));
    QCOMPARE(d->findChild<QLabel*>(QStringLiteral("Dia_Prog_Label"))->geometry(), QRect(70, 0, 271, 30));
    QVERIFY(d->children().indexOf(num) > d->children().indexOf(d->findChild<QWidget*>(QStringLiteral("frame"))));
}

void TestDialogProgressBar::wireBytes_data()
{
    QTest::addColumn<int>("model");
    QTest::addColumn<QString>("subdir");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("path");      // request target
    QTest::addColumn<QByteArray>("nameSuffix"); // the part's file name after the temp dir's
    QTest::addColumn<QByteArray>("expected");   // %NAME% and %FILE% stand for the two
    QTest::addColumn<int>("fixed");
    QTest::addColumn<bool>("taken");  // the camera refuses an empty file and an empty type code

    const QByteArray net =
        "-----------------------------7dd1a5610050e\r\n"
        "Content-Disposition: form-data; name=\"file_camera\"; filename=\"\" \r\n"
        "Content-Type: application/octet-stream\r\n"
        "\r\n"
        "\r\n"
        "-----------------------------7dd1a5610050e\r\n"
        "Content-Disposition: form-data; name=\"chk_file\"\r\n"
        "\r\n"
        "1\r\n"
        "-----------------------------7dd1a5610050e\r\n"
        "Content-Disposition: form-data; name=\"file_soft\"; filename=\"%NAME%\"\r\n"
        "Content-Type: application/octet-stream\r\n"
        "\r\n"
        "%FILE%\r\n"
        "-----------------------------7dd1a5610050e\r\n"
        "Content-Disposition: form-data; name=\"initial\"\r\n"
        "\r\n"
        "1\r\n"
        "-----------------------------7dd1a5610050e--\r\n";
    const QByteArray cam =
        "-----------------------------7dd2cec10050e\r\n"
        "Content-Disposition: form-data; name=\"chk_file\"\r\n"
        "\r\n"
        "0\r\n"
        "-----------------------------7dd2cec10050e\r\n"
        "Content-Disposition: form-data; name=\"file_camera\"; filename=\"%NAME%\"\r\n"
        "Content-Type: application/octet-stream\r\n"
        "\r\n"
        "%FILE%\r\n"
        "-----------------------------7dd2cec10050e\r\n"
        "Content-Disposition: form-data; name=\"file_soft\"; filename= \r\n"
        "Content-Type: application/octet-stream\r\n"
        "\r\n"
        "\r\n"
        "-----------------------------7dd2cec10050e--\r\n"
        "Content-Disposition: form-data; name=\"form-data\"; filename=\"initial\"\r\n"
        "\r\n"
        "1\r\n"
        "-----------------------------7dd2cec10050e--\r\n";
    const QByteArray tk =
        "-----------------------------7dd1961a2805aa\r\n"
        "Content-Disposition: form-data; name=\"fw_path\"; filename=\"%NAME%\"\r\n"
        "Content-Type: application/octet-stream\r\n"
        "\r\n"
        "%FILE%\r\n"
        "-----------------------------7dd1961a2805aa\r\n"
        "Content-Disposition: form-data; name=\"fw_type\"\r\n"
        "\r\n"
        "%CODE%\r\n"
        "-----------------------------7dd1961a2805aa--\r\n";
    const QByteArray firmware = fw("network_cpu", "V02.11");
    QTest::newRow("net img") << int(CAM_MODELID_QV_TKD7_S) << "fw" << "net.img" << firmware
                             << QByteArray("/cgi-bin/upload") << QByteArray("\\fw\\\\net.img") << net << 546 << true;
    QTest::newRow("cam bin, empty file") << int(CAM_MODELID_QV_TK10) << "fw" << "cam.bin" << QByteArray("")
                                         << QByteArray("/cgi-bin/upload") << QByteArray("\\fw\\\\cam.bin") << cam
                                         << 568 << false;
    QTest::newRow("tk20 ffe, folder outside latin-1")
        << int(CAM_MODELID_QV_NEW_TK20_S) << QString::fromUtf8("\u00e9\u20ac\U0001F600fw") << "lens.ffe" << firmware
        << QByteArray("/cgi-bin/qv_update") << QByteArray("\\\xe9??fw\\\\lens.ffe")
        << QByteArray(tk).replace("%CODE%", "5") << 295 << true;
    QTest::newRow("tk300 MAIN.BIN, no code") << int(CAM_MODELID_QV_TK300) << "fw" << "MAIN.BIN" << firmware
                                             << QByteArray("/cgi-bin/qv_update") << QByteArray("\\fw\\\\MAIN.BIN")
                                             << QByteArray(tk).replace("%CODE%", "") << 294 << false;
    QTest::newRow("tk15 sif, empty file") << int(CAM_MODELID_QV_OLD_TK15_H) << "fw" << "a.sif" << QByteArray("")
                                          << QByteArray("/cgi-bin/qv_update") << QByteArray("\\fw\\\\a.sif")
                                          << QByteArray(tk).replace("%CODE%", "0") << 295 << false;
}

void TestDialogProgressBar::wireBytes()
{
    QFETCH(int, model);
    QFETCH(QString, subdir);
    QFETCH(QString, fileName);
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, nameSuffix);
    QFETCH(QByteArray, expected);
    QFETCH(int, fixed);
    QFETCH(bool, taken);

    const vup_file_info set = makeSet(model, {{"lens_fpga", qPrintable(fileName), content, 1}}, subdir);
    const QByteArray name = m_dir->path().toLatin1().replace('/', '\\') + nameSuffix;
    expected.replace("%NAME%", name).replace("%FILE%", content);
    QCOMPARE(expected.size(), content.size() + name.size() + fixed);

    auto d = makeDialog();
    QCOMPARE(d->DIAPRO_StartVerUp(set), 0);
    QTRY_VERIFY(m_sim->uploads().size() == 1 && m_sim->uploads().front().upload);
    const SimRequest got = m_sim->uploads().front();
    QCOMPARE(QByteArray::fromStdString(got.requestLine), "POST " + path + " HTTP/1.1");
    QVERIFY(got.upload && got.upload->bodyRecorded);
    QCOMPARE(QByteArray::fromStdString(got.upload->body), expected);

    const QList<QPair<QByteArray, QByteArray>> headers{
        {"Accept-Encoding", "gzip, deflate"},
        {"Content-Type", "multipart/form-data; boundary=" + expected.mid(2, expected.indexOf('\r') - 2)},
        {"Content-Length", QByteArray::number(expected.size())},
        {"Authorization", "Basic YWRtaW46cGFzc3dvcmQ="},
        {"Referer", "http://" + QByteArray::fromStdString(m_sim->address()) + "/cgi-bin/verup"},
        {"Accept-Language", "ja"},
        {"Accept", "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
                   "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, "
                   "application/xaml+xml, application/x-ms-xbap, application/x-ms-application, */*"},
        {"Cache-Control", "no-cache"},
        {"Cookie", "Session=0"},
    };
    QList<QPair<QByteArray, QByteArray>> sent;
    for (const auto& [key, value] : got.headers) {
        for (const auto& h : headers) {
            if (h.first.compare(QByteArray::fromStdString(key), Qt::CaseInsensitive) == 0)
                sent.append({h.first, QByteArray::fromStdString(value)});
        }
    }
    QCOMPARE(sent, headers);
    QTRY_VERIFY(DiaPro_mode == 1 || !d->isRunInProgress());
    QCOMPARE(d->isRunInProgress(), taken);
}

void TestDialogProgressBar::runs_data()
{
    QTest::addColumn<int>("model");
    QTest::addColumn<QList<PlannedFile>>("files");
    QTest::addColumn<SimFaults>("faults");
    QTest::addColumn<int>("start");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<bool>("dialogBehindMessage");
    QTest::addColumn<QStringList>("lines");  // in this order
    QTest::addColumn<int>("uploads");
    QTest::addColumn<bool>("resetWait");

    const QByteArray eep = fw("cam_eeprom", "V01.01");
    const QByteArray bin = fw("cam_cpu", "V02.20");
    SimFaults none;
    SimFaults badLogin;
    badLogin.rejectCredentials = true;
    SimFaults refuse;
    refuse.upload = SimUploadFault::Refuse;
    SimFaults drop;
    drop.upload = SimUploadFault::DropConnection;
    drop.dropAfterBodyBytes = 100;
    SimFaults error500;
    error500.upload = SimUploadFault::ServerError;
    const QString ok = QStringLiteral("Process has been completed successfully.");

    QTest::newRow("tk300 eep") << int(CAM_MODELID_QV_TK300) << QList<PlannedFile>{{"cam_eeprom", "c.eep", eep, 1}}
                               << none << 0 << QStringList{ok} << false
                               << QStringList{"■DEBUG■VerUp Start OK", "■DEBUG■DIAPRO_timeout2_OK()",
                                              "■DEBUG■DIAPRO_finished else2", "QID:OK",
                                              "TimerStop", "■DEBUG■diapro_initializeAllInfo()"}
                               << 1 << true;
    QTest::newRow("wrong credentials") << int(CAM_MODELID_QV_TK300)
                                       << QList<PlannedFile>{{"cam_eeprom", "c.eep", eep, 1}} << badLogin << 0
                                       << QStringList{"VerUp Err"} << true
                                       << QStringList{"■DEBUG■VerUp Start NG2", "■DEBUG■diapro_initializeAllInfo()"}
                                       << 1 << false;
    QTest::newRow("no marker") << int(CAM_MODELID_QV_TKD7_H) << QList<PlannedFile>{{"cam_cpu", "c.bin", bin, 1}}
                               << refuse << 0 << QStringList{"VerUp Err"} << true
                               << QStringList{"■DEBUG■VerUp Start NG"} << 1 << false;
    QTest::newRow("connection dropped") << int(CAM_MODELID_QV_NEW_TK15_S)
                                        << QList<PlannedFile>{{"cam_cpu", "c.bin", bin, 1}} << drop << 0
                                        << QStringList{"VerUp Err"} << true
                                        << QStringList{"■DEBUG■VerUp Start NG2"} << 1 << false;
    QTest::newRow("http 500") << int(CAM_MODELID_QV_OLD_TK20_H) << QList<PlannedFile>{{"cam_cpu", "c.bin", bin, 1}}
                              << error500 << 0 << QStringList{"VerUp Err"} << true
                              << QStringList{"■DEBUG■VerUp Start NG2"} << 1 << false;
    QTest::newRow("nothing ticked") << int(CAM_MODELID_QV_TK300) << QList<PlannedFile>{} << none << 1
                                    << QStringList{"Start Err"} << false
                                    << QStringList{"■DEBUG■VerUpFileNG", "■DEBUG■DIAPRO_StartVerUpNG"} << 0 << false;
    QTest::newRow("ticked without order") << int(CAM_MODELID_QV_TK300)
                                          << QList<PlannedFile>{{"cam_cpu", "c.bin", bin, 1},
                                                                {"cam_eeprom", "c.eep", eep, 0}}
                                          << none << 1 << QStringList{"Start Err"} << false
                                          << QStringList{"■DEBUG■VerUpFileNG"} << 0 << false;
    QTest::newRow("first file missing") << int(CAM_MODELID_QV_NEW_TK20_H)
                                        << QList<PlannedFile>{{"cam_cpu", "c.bin", QByteArray(), 1},
                                                              {"cam_eeprom", "c.eep", eep, 2}}
                                        << none << 1 << QStringList{"UpdateNG"} << false
                                        << QStringList{"UpdateNG1", "■DEBUG■diapro_initializeAllInfo()"} << 0 << false;
    QTest::newRow("later file missing") << int(CAM_MODELID_QV_TKD7_S)
                                        << QList<PlannedFile>{{"cam_cpu", "c.bin", bin, 1},
                                                              {"network_cpu", "n.img", QByteArray(), 2}}
                                        << none << 0 << QStringList{"UpdateNG"} << true
                                        << QStringList{"NextFile", "UpdateNG3"} << 1 << true;
    QTest::newRow("first file without form") << int(CAM_MODELID_QV_TK10)
                                             << QList<PlannedFile>{{"cam_eeprom", "c.eep", eep, 1}} << none << 1
                                             << QStringList{"VerUp Err"} << false
                                             << QStringList{"■DEBUG■VerUp Start NG"} << 0 << false;
    QTest::newRow("later file without form") << int(CAM_MODELID_QV_TKD7_H)
                                             << QList<PlannedFile>{{"cam_cpu", "c.bin", bin, 1},
                                                                   {"cam_eeprom", "c.BIN", eep, 2}}
                                             << none << 0 << QStringList{"VerUp Err"} << true
                                             << QStringList{"NextFile", "■DEBUG■VerUp Start NG"} << 1 << true;
}

void TestDialogProgressBar::runs()
{
    QFETCH(int, model);
    QFETCH(QList<PlannedFile>, files);
    QFETCH(SimFaults, faults);
    QFETCH(int, start);
    QFETCH(QStringList, messages);
    QFETCH(bool, dialogBehindMessage);
    QFETCH(QStringList, lines);
    QFETCH(int, uploads);
    QFETCH(bool, resetWait);

    m_sim->setFaults(faults);
    m_sim->setRestartTime(std::chrono::milliseconds(150));
    auto d = makeDialog();
    const Outcome o = runAsCaller(*d, makeSet(model, files), [&] { driveToEnd(*d); });
    QVERIFY(!o.hung);
    QCOMPARE(o.start, start);
    QCOMPARE(m_watcher->texts(), messages);
    QCOMPARE(m_watcher->messages().front().parentName, QStringLiteral("DialogProgressBar"));
    QVERIFY(m_watcher->messages().front().title.isEmpty());
    QCOMPARE(m_watcher->messages().front().parentVisible, dialogBehindMessage);
    QVERIFY2(m_log->containsInOrder(lines), qPrintable(m_log->text().right(3000)));
    QCOMPARE(int(m_sim->uploads().size()), uploads);
    QCOMPARE(m_log->contains(QStringLiteral("■DEBUG■DIAPRO_timeout2()")), resetWait);
    verifyEnded(*d);
}

void TestDialogProgressBar::threeFilesShowProgress()
{
    auto d = makeDialog();
    auto* bar = d->findChild<QProgressBar*>(QStringLiteral("Dia_Prog_Bar"));
    QList<int> barValues;
    connect(bar, &QProgressBar::valueChanged, this, [&](int v) { barValues << v; });
    QStringList shown;
    const auto driver = [&] {
        for (int file = 0; file < 3; ++file) {
            if (!waitFor([&] { return DiaPro_mode == 1; }))
                return;
            shown << d->findChild<QLabel*>(QStringLiteral("Dia_Prog_NumLabel"))->text() + QLatin1Char(' ')
                    + d->findChild<QLabel*>(QStringLiteral("Dia_Prog_Label"))->text() + QLatin1Char(' ')
                    + QString::number(bar->value());
            invoke(*d, "DIAPRO_timeout2");
            if (!waitFor([&] { return DiaPro_mode == 0 || !d->isRunInProgress(); }))
                return;
        }
    };
    const vup_file_info set = makeSet(CAM_MODELID_QV_OLD_TK20_S, {{"cam_cpu", "cam.bin", fw("cam_cpu", "V03.30"), 3},
                                                               {"front_fpga", "front.ffe", fw("front_fpga", "V01.60"), 1},
                                                               {"cam_eeprom", "cam.eep", fw("cam_eeprom", "V01.02"), 2}});
    const Outcome o = runAsCaller(*d, set, driver);
    QVERIFY(!o.hung);
    QCOMPARE(shown, (QStringList{"1/3 front.ffe 0", "2/3 cam.eep 0", "3/3 cam.bin 0"}));
    QCOMPARE(barValues, (QList<int>{100, 0, 100, 0, 100}));
    QCOMPARE(m_watcher->texts(), QStringList{QStringLiteral("Process has been completed successfully.")});
    QVERIFY(!m_watcher->messages().front().parentVisible);
    QCOMPARE(m_sim->version(SIM_CAM_CPU), std::string("V03.30"));
    verifyEnded(*d);
}

void TestDialogProgressBar::cameraNeverBack()
{
    SimFaults never;
    never.upload = SimUploadFault::NeverReturn;
    m_sim->setFaults(never);
    auto d = makeDialog();
    int ticks = 0;
    const auto driver = [&] {
        if (!waitFor([&] { return DiaPro_mode == 1; }))
            return;
        // An unanswered re-inquiry is never doubled, however many ticks pass.
        for (int i = 0; i < 5; ++i, ++ticks)
            invoke(*d, "DIAPRO_timeout2");
        QCOMPARE(m_log->count(QStringLiteral("■DEBUG■DIAPRO_timeout2_OK()")), 1);
        // Errors while the camera restarts make the next tick ask again.
        waitFor([&] { return DiaPro_mode == 1; });
        for (; d->isRunInProgress() && ticks < 400; ++ticks)
            invoke(*d, "DIAPRO_timeout2");
    };
    const Outcome o = runAsCaller(*d, makeSet(CAM_MODELID_QV_TK300, {{"cam_eeprom", "c.eep", fw("cam_eeprom", "V01.01"), 1}}),
                                  driver);
    QVERIFY(!o.hung);
    QCOMPARE(ticks, 301);
    QCOMPARE(m_watcher->texts(), QStringList{QStringLiteral("UpdateNG")});
    QVERIFY(m_watcher->messages().front().parentVisible);
    QVERIFY(m_log->containsInOrder({"■DEBUG■DIAPRO_finished else2", "■DEBUG■Timeout2 NG"}));
    QCOMPARE(m_log->count(QStringLiteral("■DEBUG■Timeout2 NG")), 1);
    verifyEnded(*d);
}

void TestDialogProgressBar::networkVersion_data()
{
    QTest::addColumn<int>("model");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("deadline");
    QTest::addColumn<int>("reinquiryDelay");
    QTest::addColumn<QString>("message");
    // The slow re-inquiry is still out when the version check moves on to the next file.
    QTest::newRow("tkd7 s, camera reports the file's version, stale re-inquiry")
        << int(CAM_MODELID_QV_TKD7_S) << "V02.11" << 1650 << 2000
        << QStringLiteral("Process has been completed successfully.");
    QTest::newRow("tk10, another version") << int(CAM_MODELID_QV_TK10) << "V02.12" << 500 << 0
                                          << QStringLiteral("Update Err");
}

void TestDialogProgressBar::networkVersion()
{
    QFETCH(int, model);
    QFETCH(QString, expected);
    QFETCH(int, deadline);
    QFETCH(int, reinquiryDelay);
    QFETCH(QString, message);
    vup_file_info set = makeSet(model, {{"network_cpu", "net.img", fw("network_cpu", "V02.11"), 1},
                                        {"cam_cpu", "cam.bin", fw("cam_cpu", "V02.30"), 2}});
    set.network_cpu.Version = expected;
    auto d = makeDialog();
    const auto driver = [&] {
        if (!waitFor([&] { return DiaPro_mode == 1; }))
            return;
        SimFaults slow;
        slow.modelDelayMs = reinquiryDelay;
        m_sim->setFaults(slow);
        invoke(*d, "DIAPRO_timeout2");
        if (reinquiryDelay == 0)
            waitFor([&] { return m_log->count(QStringLiteral("■DEBUG■DIAPRO_finished()")) == 2; });
        for (int tick = 2; tick < deadline; ++tick)
            invoke(*d, "DIAPRO_timeout2");
        // An answer that is not an error leaves the file to the version check: no new re-inquiry.
        QCOMPARE(m_log->count(QStringLiteral("■DEBUG■DIAPRO_timeout2_OK()")), 1);
        QCOMPARE(m_log->count(QStringLiteral("■DEBUG■diapro_ReqCam()")), 0);
        invoke(*d, "DIAPRO_timeout2");
        invoke(*d, "DIAPRO_timeout2");
        QCOMPARE(m_log->count(QStringLiteral("■DEBUG■diapro_ReqCam()")), 2);
        slow.modelDelayMs = 0;
        slow.uploadDelayMs = reinquiryDelay + 500;
        m_sim->setFaults(slow);
        driveToEnd(*d);
    };
    const Outcome o = runAsCaller(*d, set, driver);
    QVERIFY(!o.hung);
    QCOMPARE(m_watcher->texts(), QStringList{message});
    QVERIFY(!m_watcher->messages().front().parentVisible);
    // The second version answer and the stale re-inquiry are let go unjudged.
    QTRY_COMPARE(m_log->count(QStringLiteral("■DEBUG■DIAPRO_CAM_finished ignored")), 1);
    QTRY_COMPARE(m_log->count(QStringLiteral("■DEBUG■DIAPRO_finished ignored")), reinquiryDelay > 0 ? 1 : 0);
    verifyEnded(*d);
}

void TestDialogProgressBar::uploadWaitsSummedOverRun()
{
    auto d = makeDialog();
    const auto driver = [&] {
        for (int waited : {100, 120, 80}) {
            // The reply cannot be handled while the ticks run: each is a full second of waiting.
            for (int i = 1; i < waited; ++i)
                invoke(*d, "DIAPRO_timeout1");
            QVERIFY(d->isRunInProgress());
            invoke(*d, "DIAPRO_timeout1");
            if (!d->isRunInProgress() || !waitFor([&] { return DiaPro_mode == 1; }))
                return;
            invoke(*d, "DIAPRO_timeout2");
            waitFor([&] { return DiaPro_mode == 0; });
        }
    };
    const Outcome o = runAsCaller(*d, makeSet(CAM_MODELID_QV_NEW_TK20_H, {{"cam_cpu", "a.bin", fw("cam_cpu", "V03.60"), 1},
                                                                        {"servo_cpu", "b.bin", fw("servo_cpu", "V01.20"), 2},
                                                                        {"lens_fpga", "c.ffe", fw("lens_fpga", "V01.10"), 3}}),
                                  driver);
    QVERIFY(!o.hung);
    QCOMPARE(m_watcher->texts(), QStringList{QStringLiteral("UpdateNG")});
    QVERIFY(m_log->containsInOrder({"NextFile", "NextFile", "■DEBUG■Timeout1 NG", "UpdateNG4"}));
    QCOMPARE(m_log->count(QStringLiteral("■DEBUG■diaPro_VerUpStart_TK15_TK20()")), 3);
    verifyEnded(*d);
}

void TestDialogProgressBar::escapeAndCloseIgnoredDuringRun()
{
    auto d = makeDialog();
    QCOMPARE(d->DIAPRO_StartVerUp(makeSet(CAM_MODELID_QV_TK300, {{"cam_eeprom", "c.eep", fw("cam_eeprom", "V01.01"), 1}})), 0);
    d->show();
    QVERIFY(QTest::qWaitForWindowExposed(d.get()));
    QTRY_COMPARE(DiaPro_mode, 1);
    QTest::keyClick(d.get(), Qt::Key_Escape);
    QVERIFY(!d->close());
    QVERIFY(d->isVisible() && d->isRunInProgress());
    QCOMPARE(diapro_FileInfo.Model, int(CAM_MODELID_QV_TK300));
    QVERIFY(timer(*d, "diapro_Timer2")->isActive());
    driveToEnd(*d);
    QCOMPARE(m_watcher->texts(), QStringList{QStringLiteral("Process has been completed successfully.")});
    verifyEnded(*d);
}

QTEST_MAIN(TestDialogProgressBar)
#include "tst_dialogprogressbar.moc"
