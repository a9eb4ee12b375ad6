// The report records and their forms: how a run's events mark each file, the fleet's rules
// over reports, the report file read back (as resume and history read it), CSV for a
// spreadsheet, the report file's replacement, the history and each camera's log.
#include "fleet/cameralog.h"
#include "fleet/fleetpolicy.h"
#include "fleet/fleetreport.h"
#include "fleet/history.h"
#include "fleet/reportjournal.h"

#include "launch/componentversions.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A TK300 camera with three files planned, in this order.
CameraReport plannedReport()
{
    PlanEntry entry;
    entry.scan.address = QStringLiteral("127.0.0.1:8080");
    entry.scan.ok = true;
    entry.scan.camera.ModelID = CAM_MODELID_QV_TK300;
    entry.scan.camera.Ver_NetworkCPU = QStringLiteral("V02.10");
    entry.plan.valid = true;
    entry.plan.files = {{1, QStringLiteral("net.img"), QStringLiteral("V02.20"), 1, QStringLiteral("V02.10")},
                        {2, QStringLiteral("servo.spt"), QStringLiteral("V01.20"), 3, QStringLiteral("V01.10")},
                        {0, QStringLiteral("cam.bin"), QStringLiteral("V01.50"), 9, QStringLiteral("V01.40")},
                        // A component the camera's inquiries do not report (as a TK20's interface EEPROM).
                        {8, QStringLiteral("if.eep"), QStringLiteral("V03.10"), 10, QString()}};
    return reportFromPlan(entry);
}

CameraReport ended(const char* end, bool verified, bool started)
{
    CameraReport r;
    r.address = QStringLiteral("127.0.0.1:8080");
    fleetEndFromName(QLatin1String(end), &r.end);
    r.verified = verified;
    if (started)
        r.started = QDateTime::currentDateTimeUtc();
    return r;
}

} // namespace

class TestFleetReport : public QObject
{
    Q_OBJECT

private slots:
    void fileResults_data()
    {
        QTest::addColumn<QString>("end");
        QTest::addColumn<int>("current");
        QTest::addColumn<QString>("currentResult");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<QString>("after");  // the camera's versions of net, servo, cam afterwards
        QTest::addColumn<QString>("results");
        QTest::addColumn<bool>("verified");
        QTest::newRow("completed") << "completed" << 2 << "failed" << true << "V02.20 V01.20 V01.50"
                                   << "verified verified verified not-reported" << true;
        QTest::newRow("completed, one version old") << "completed" << 2 << "failed" << true << "V02.20 V01.10 V01.50"
                                                    << "verified mismatch verified not-reported" << false;
        QTest::newRow("completed, no answer") << "completed" << 2 << "failed" << false << "" << "sent sent sent sent" << false;
        QTest::newRow("refused on the second") << "upload-refused" << 1 << "failed" << true << "V02.20 V01.10 V01.40"
                                               << "verified failed not-sent not-sent" << false;
        QTest::newRow("stopped before posting") << "stopped" << 1 << "not-sent" << true << "V02.20 V01.10 V01.40"
                                                << "verified not-sent not-sent not-sent" << false;
        QTest::newRow("stopped holding a file") << "stopped" << 1 << "failed" << true << "V02.20 V01.10 V01.40"
                                                << "verified failed not-sent not-sent" << false;
        QTest::newRow("stopped after a file") << "stopped" << 1 << "sent" << true << "V02.20 V01.20 V01.40"
                                            << "verified verified not-sent not-sent" << false;
        QTest::newRow("stopped before the first") << "stopped" << -1 << "not-sent" << true << "V02.10 V01.10 V01.40"
                                                  << "not-sent not-sent not-sent not-sent" << false;
    }

    void fileResults()
    {
        QFETCH(QString, end);
        QFETCH(int, current);
        QFETCH(QString, currentResult);
        QFETCH(bool, answered);
        QFETCH(QString, after);
        QFETCH(QString, results);
        QFETCH(bool, verified);
        CameraReport report = plannedReport();
        for (int k = 0; k <= current; ++k)
            noteFileStarted(report, k);
        FleetEnd fleetEnd = FleetEnd::Pending;
        FileResult result = FileResult::NotSent;
        QVERIFY(fleetEndFromName(end, &fleetEnd) && fileResultFromName(currentResult, &result));
        noteRunEnded(report, fleetEnd, QStringLiteral("text"), current, result);
        cam_info camera;
        const QStringList versions = after.split(QLatin1Char(' '));
        for (std::size_t k = 0; k < report.files.size() && answered; ++k)
            camera.*kCameraVersionFields[std::size_t(report.files[k].component)] = versions.value(qsizetype(k));
        noteVerification(report, answered, camera);
        QStringList names;
        for (const ReportedFile& f : report.files)
            names << fileResultName(f.result);
        QCOMPARE(names.join(QLatin1Char(' ')), results);
        QCOMPARE(report.verified, verified);
        QCOMPARE(cameraDone(report), verified && end == u"completed");
    }

    // Each rule over one camera's report.
    void rules_data()
    {
        QTest::addColumn<QString>("end");
        QTest::addColumn<bool>("verified");
        QTest::addColumn<bool>("started");
        QTest::addColumn<bool>("done");      // update exits 0 for it
        QTest::addColumn<bool>("failed");    // counts against --max-failures
        QTest::addColumn<bool>("passes");    // a canary lets the rest go; resume leaves it alone
        QTest::newRow("completed, verified") << "completed" << true << true << true << false << true;
        QTest::newRow("completed, not verified") << "completed" << false << true << false << true << false;
        QTest::newRow("up to date") << "up-to-date" << false << false << true << false << true;
        QTest::newRow("nothing to send") << "nothing-to-send" << false << false << true << false << false;
        QTest::newRow("unreachable") << "unreachable" << false << false << false << false << false;
        QTest::newRow("versions refused") << "versions-refused" << false << false << false << false << false;
        QTest::newRow("upload refused") << "upload-refused" << false << true << false << true << false;
        QTest::newRow("camera not back") << "camera-not-back" << false << true << false << true << false;
        QTest::newRow("stopped in its run") << "stopped" << false << true << false << false << false;
        QTest::newRow("held back") << "not-started" << false << false << false << false << false;
        QTest::newRow("pending (killed)") << "pending" << false << true << false << false << false;
    }

    void rules()
    {
        QFETCH(QString, end);
        QFETCH(bool, verified);
        QFETCH(bool, started);
        QFETCH(bool, done);
        QFETCH(bool, failed);
        QFETCH(bool, passes);
        const CameraReport r = ended(end.toLatin1().constData(), verified, started);
        QCOMPARE(fleetEndName(r.end), end);
        QCOMPARE(cameraDone(r), done);
        QCOMPARE(cameraFailed(r), failed);
        QCOMPARE(canaryPassed(r), passes);
        QCOMPARE(resumeSkips(r), passes);
        QCOMPARE(updateExitStatus({ended("completed", true, true), r}), done ? 0 : 1);
    }

    void parallelWithin_data()
    {
        QTest::addColumn<int>("wanted");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<int>("allowed");
        QTest::newRow("plenty") << 1000 << qint64(1048576) << 1000;
        QTest::newRow("debian's soft 1024") << 1000 << qint64(1024) << 240;
        QTest::newRow("exactly enough") << 10 << qint64(64 + 40) << 10;
        QTest::newRow("one short") << 10 << qint64(64 + 39) << 9;
        QTest::newRow("never none") << 8 << qint64(16) << 1;
    }

    void parallelWithin()
    {
        QFETCH(int, wanted);
        QFETCH(qint64, limit);
        QFETCH(int, allowed);
        QCOMPARE(::parallelWithin(wanted, limit), allowed);
    }

    // Written and read back, every field comes back; the names scripts read stay put.
    void roundTrip()
    {
        FleetReport report;
        report.run = {QStringLiteral("kelvora-fleet"), QStringLiteral("1.2.3"), QStringLiteral("/home/op/fw"), {},
                      QDateTime::fromString(QStringLiteral("2026-12-08T09:30:00.125Z"), Qt::ISODateWithMs), {}};
        report.run.choice.only = {0, 8};
        CameraReport r = plannedReport();
        r.credentialSource = QStringLiteral("file line 7");
        r.started = report.run.started.addSecs(2);
        noteFileStarted(r, 1);
        r.files[0].size = 1048576;
        r.files[0].sha256 = QString(64, QLatin1Char('a'));
        r.files[0].uploadSeconds = 0.25;
        noteRunEnded(r, FleetEnd::CameraNotBack, QStringLiteral("UpdateNG"), 1, FileResult::Failed);
        r.ended = r.started.addSecs(60);
        report.cameras = {r, ended("up-to-date", false, false)};

        const QByteArray json = reportJson(report);
        const QJsonObject camera = QJsonDocument::fromJson(json).object().value(QStringLiteral("cameras")).toArray().at(0).toObject();
        QCOMPARE(camera.value(QStringLiteral("end")).toString(), QStringLiteral("camera-not-back"));
        QCOMPARE(camera.value(QStringLiteral("credentials")).toString(), QStringLiteral("file line 7"));
        QCOMPARE(camera.value(QStringLiteral("started")).toString(), QStringLiteral("2026-12-08T09:30:02.125Z"));
        QCOMPARE(camera.value(QStringLiteral("versions_before")).toObject().value(QStringLiteral("network_cpu")).toString(),
                 QStringLiteral("V02.10"));
        FleetReport back;
        QString error;
        QVERIFY2(parseReport(json, &back, &error), qPrintable(error));
        QCOMPARE(reportJson(back), json);
        QVERIFY(parseReport(reportJsonLine(report), &back, &error));
        QCOMPARE(reportJson(back), json);
        // A model as another program names it (here the simulator's and list files') is read too.
        QVERIFY(json.contains("\"model\": \"QV_TK300\""));
        QVERIFY2(parseReport(QByteArray(json).replace("\"model\": \"QV_TK300\"", "\"model\": \"tk300\""), &back, &error),
                 qPrintable(error));
        QCOMPARE(reportJson(back), json);
    }

    // A report read back decides what a resumed update leaves alone: nothing is guessed.
    void corrupt_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("error");
        QTest::newRow("not JSON") << QByteArray("{\"cameras\": [") << "not JSON";
        QTest::newRow("cut short") << QByteArray() << "not JSON";
        QTest::newRow("no cameras") << QByteArray("{\"folder\": \"/fw\"}") << "no \"cameras\" list";
        QTest::newRow("camera without address") << QByteArray(R"({"cameras":[{"end":"completed"}]})") << "without an address";
        QTest::newRow("unknown end") << QByteArray(R"({"cameras":[{"address":"a","end":"done"}]})") << "unknown end \"done\"";
        QTest::newRow("unknown model") << QByteArray(R"({"cameras":[{"address":"a","end":"completed","model":"QV_X"}]})")
                                       << "unknown model";
        QTest::newRow("window's name of two models") << QByteArray(R"({"cameras":[{"address":"a","end":"completed","model":"QV-TK20S"}]})")
                                                     << "unknown model";
        QTest::newRow("bad time") << QByteArray(R"({"cameras":[{"address":"a","end":"completed","started":"yesterday"}]})")
                                  << "not ISO 8601";
        QTest::newRow("unknown component") << QByteArray(R"({"cameras":[{"address":"a","end":"completed","files":[{"component":"x","result":"sent"}]}]})")
                                           << "unknown component or result";
    }

    void corrupt()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, error);
        FleetReport report;
        QString why;
        QVERIFY(!parseReport(json, &report, &why));
        QVERIFY2(why.contains(error), qPrintable(why));
    }

    // Cells a spreadsheet would run as formulas are defused; quoting as RFC 4180 has it.
    void csv()
    {
        ScanResult r;
        r.address = QStringLiteral("127.0.0.1:8080");
        r.error = QStringLiteral("=HYPERLINK(\"x\",\"y\"), \"now\"");
        const QList<QByteArray> lines = scanCsv({r}).split('\n');
        QVERIFY(lines[0].startsWith("address,ok,model,display,cam_cpu,"));
        QCOMPARE(lines[1], QByteArray("127.0.0.1:8080,no,,,,,,,,,,,,\"'=HYPERLINK(\"\"x\"\",\"\"y\"\"), \"\"now\"\"\"\r"));
    }

    // The report is replaced whole or not at all; a path that cannot take it is refused.
    void replaceWhole()
    {
        QTemporaryDir tmp;
        const QString path = tmp.filePath(QStringLiteral("report.json"));
        QString error;
        QVERIFY(replaceFileWhole(path, "first", &error));
        QVERIFY(replaceFileWhole(path, "second", &error));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("second"));
        QCOMPARE(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
        QVERIFY(!replaceFileWhole(QStringLiteral("/proc/kelvora-report.json"), "x", &error));
        QVERIFY(!replaceFileWhole(tmp.path(), "x", &error));
    }

    // Updates are appended one line each; a damaged line is skipped and named, the rest read.
    void history()
    {
        QTemporaryDir tmp;
        QProcessEnvironment env;
        env.insert(QStringLiteral("HOME"), tmp.path());
        QCOMPARE(historyPath(env), tmp.filePath(QStringLiteral(".local/state/kelvora/history.jsonl")));
        env.insert(QStringLiteral("XDG_STATE_HOME"), QStringLiteral("relative/state"));
        QCOMPARE(historyPath(env), tmp.filePath(QStringLiteral(".local/state/kelvora/history.jsonl")));
        env.insert(QStringLiteral("XDG_STATE_HOME"), tmp.filePath(QStringLiteral("state")));
        const QString path = historyPath(env);
        QCOMPARE(path, tmp.filePath(QStringLiteral("state/kelvora/history.jsonl")));

        FleetReport one;
        one.cameras = {ended("completed", true, true)};
        FleetReport two;
        two.cameras = {ended("upload-failed", false, true), ended("unreachable", false, false)};
        QString error;
        QVERIFY(appendHistory(path, one, &error));
        QFile damage(path);
        QVERIFY(damage.open(QIODevice::Append) && damage.write("{\"cameras\": [\n") > 0);
        damage.close();
        QVERIFY(appendHistory(path, two, &error));
        QCOMPARE(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
        History history;
        QVERIFY(readHistory(path, &history, &error));
        QCOMPARE(history.reports.size(), std::size_t(2));
        QCOMPARE(history.reports[1].cameras.size(), std::size_t(2));
        QCOMPARE(history.skipped.size(), 1);
        QVERIFY(history.skipped[0].startsWith(QStringLiteral("line 2: not JSON")));
    }

    // A camera's log file never holds a credential, whole or as the Basic credential.
    void cameraLog()
    {
        QTemporaryDir tmp;
        CameraLog log;
        QString error;
        QVERIFY(log.open(tmp.path(), QStringLiteral("[::1]:8080"), &error));
        log.addSecret(QStringLiteral("admin"));
        log.addSecret(QStringLiteral("admin123"));
        log.addSecret(QStringLiteral("YWRtaW46YWRtaW4xMjM="));
        log.write(QStringLiteral("Authorization: Basic YWRtaW46YWRtaW4xMjM= admin123 admin"));
        QFile f(tmp.filePath(QStringLiteral("___1__8080.log")));
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Each line after its UTC time, with milliseconds.
        const QByteArray line = f.readAll();
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z $"))
                     .match(QString::fromLatin1(line.left(25))).hasMatch(), line.constData());
        QCOMPARE(line.mid(25), QByteArray("Authorization: Basic ******** ******** ********\n"));
    }
};

QTEST_GUILESS_MAIN(TestFleetReport)
#include "tst_fleetreport.moc"
