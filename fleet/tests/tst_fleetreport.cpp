// The report records and their forms: how a run's events mark each file, the fleet's rules
// over reports, the report file read back (as resume and history read it), CSV for a
// spreadsheet, the report file's replacement, the history and each camera's log.
#include "common/displaytext.h"
#include "common/replacefile.h"
#include "fleet/cameralog.h"
#include "fleet/fleetpolicy.h"
#include "fleet/fleetreport.h"
#include "fleet/history.h"
#include "fleet/reporthtml.h"
#include "fleet/reportjournal.h"

#include "launch/componentversions.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

PlannedFile planned(int component, const char* file, const char* version, int vupno, const char* before)
{
    PlannedFile f;
    f.component = component;
    f.fileName = QLatin1String(file);
    f.version = QLatin1String(version);
    f.vupno = vupno;
    f.cameraVersion = QLatin1String(before);
    return f;
}

// A TK300 camera with four files planned, in this order.
PlanEntry plannedEntry()
{
    PlanEntry entry;
    entry.scan.address = QStringLiteral("127.0.0.1:8080");
    entry.scan.ok = true;
    entry.scan.camera.ModelID = CAM_MODELID_QV_TK300;
    entry.scan.camera.Ver_NetworkCPU = QStringLiteral("V02.10");
    entry.plan.valid = true;
    entry.plan.files = {planned(1, "net.img", "V02.20", 1, "V02.10"), planned(2, "servo.spt", "V01.20", 3, "V01.10"),
                        planned(0, "cam.bin", "V01.50", 9, "V01.40"),
                        // A component the camera's inquiries do not report (as a TK20's interface EEPROM).
                        planned(8, "if.eep", "V03.10", 10, "")};
    return entry;
}

CameraReport plannedReport()
{
    return reportFromPlan(plannedEntry());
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


// Camera text that would run, break the markup or drive a terminal if it were written as it came.
const QString kHostile = QString::fromUtf8("<script>alert(\"x\")</script> & 'q' \x1b[2J\x07 </td></tr>");

QString digest(int camera, int file)
{
    return QStringLiteral("%1%2").arg(camera, 2, 16, QLatin1Char('0')).arg(file, 2, 16, QLatin1Char('0')).repeated(16);
}

// A camera of the page's reports, by the way it ended: "verified" (completed, files taken
// and verified), "refused" (an upload refused with a hostile message), "unreachable",
// "up-to-date", "carried" (carried over from the earlier report), "earlier" (a resumed
// camera whose first file was taken in the earlier run).
CameraReport pageCamera(const QString& kind, int index, const QDateTime& start)
{
    CameraReport r = plannedReport();
    r.address = QStringLiteral("127.0.0.%1:8080").arg(index + 1);
    r.model = CAM_MODELID_QV_TK300;
    for (std::size_t k = 0; k < r.files.size(); ++k) {
        r.files[k].size = 1000000 + qint64(k);
        r.files[k].sha256 = digest(index, int(k));
    }
    r.started = start.addSecs(index * 7);
    const auto take = [&r](std::size_t k, double upload, double restart) {
        r.files[k].accepted = true;
        r.files[k].uploadSeconds = upload;
        r.files[k].restartSeconds = restart;
    };
    if (kind == u"verified" || kind == u"earlier" || kind == u"carried") {
        for (std::size_t k = 0; k < r.files.size(); ++k)
            take(k, 3 + double(k), 20);
        if (kind == u"earlier")
            r.files[0].earlier = true;
        noteRunEnded(r, FleetEnd::Completed, QString(), -1, FileResult::Failed);
        r.verificationStarted = r.started.addSecs(100);
        cam_info after;
        after.ModelID = CAM_MODELID_QV_TK300;
        for (const ReportedFile& f : r.files)
            after.*kCameraVersionFields[std::size_t(f.component)] = f.version;
        after.*kCameraVersionFields[8] = QString();  // not reported, as planned
        noteVerification(r, true, after);
        r.ended = r.started.addSecs(104);
        r.carriedOver = kind == u"carried";
    } else if (kind == u"refused") {
        take(0, 4, 25);
        noteFileStarted(r, 1);
        noteRunEnded(r, FleetEnd::UploadRefused, kHostile, 1, FileResult::Failed);
        r.reason = kHostile;
        r.files[1].fileName = QStringLiteral("servo\"<b>&.spt");
        r.files[1].version = QStringLiteral("V1<i>");
        r.verificationStarted = r.started.addSecs(40);
        noteVerification(r, true, cam_info());
        r.ended = r.started.addSecs(43);
    } else {
        r = CameraReport();
        r.address = QStringLiteral("127.0.0.%1:8080").arg(index + 1);
        r.end = kind == u"unreachable" ? FleetEnd::Unreachable : FleetEnd::UpToDate;
        r.reason = kind == u"unreachable" ? QStringLiteral("no answer") : QString();
        r.model = kind == u"unreachable" ? 0 : CAM_MODELID_QV_TK300;
        if (kind != u"unreachable")
            r.before = QStringList(kComponentCount, QStringLiteral("V01.00"));
        r.ended = start;
    }
    return r;
}

FleetReport pageReport(const QStringList& kinds, const QString& folder)
{
    FleetReport report;
    report.run.tool = QStringLiteral("kelvora-fleet");
    report.run.version = QStringLiteral("1.2.3");
    report.run.folder = folder;
    report.run.listSha256 = QString(64, QLatin1Char('c'));
    report.run.sums = QStringLiteral("checked");
    report.run.parallel = 8;
    report.run.started = QDateTime::fromString(QStringLiteral("2026-12-08T09:30:00.125Z"), Qt::ISODateWithMs);
    for (int i = 0; i < kinds.size(); ++i)
        report.cameras.push_back(pageCamera(kinds[i], i, report.run.started.addSecs(1)));
    report.run.ended = report.run.started.addSecs(200);
    return report;
}

// What a page holds, as an XML reader takes it apart.
struct PageParts {
    QString error;
    QStringList cameraRows;  // data-address of each camera row, in order
    QStringList bars;        // data-address of each bar of the timeline
    QMap<QString, int> counts;
    int total = -1;
    QStringList elements;    // every element's name
    QString text;            // every text and attribute value, as the reader decoded it
};

PageParts parsePage(const QByteArray& html)
{
    PageParts parts;
    QXmlStreamReader xml(html);
    QString countEnd;
    bool inCount = false;
    bool inTotal = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const QString name = xml.name().toString();
            const QXmlStreamAttributes a = xml.attributes();
            parts.elements << name;
            for (const QXmlStreamAttribute& attribute : a)
                parts.text += attribute.value().toString() + QLatin1Char('\n');
            const QString cssClass = a.value(QStringLiteral("class")).toString();
            if (name == u"tr" && cssClass == u"camera")
                parts.cameraRows << a.value(QStringLiteral("data-address")).toString();
            else if (name == u"g" && cssClass == u"bar")
                parts.bars << a.value(QStringLiteral("data-address")).toString();
            else if (name == u"tr" && cssClass == u"count")
                countEnd = a.value(QStringLiteral("data-end")).toString();
            inCount = inCount || (name == u"td" && cssClass == u"n" && !countEnd.isEmpty());
            inTotal = name == u"th" && a.value(QStringLiteral("id")) == u"total";
        } else if (xml.isCharacters()) {
            parts.text += xml.text().toString() + QLatin1Char('\n');
            if (inCount) {
                parts.counts[countEnd] = xml.text().toInt();
                inCount = false;
                countEnd.clear();
            }
            if (inTotal) {
                parts.total = xml.text().toInt();
                inTotal = false;
            }
        }
    }
    if (xml.hasError())
        parts.error = QStringLiteral("line %1: %2").arg(xml.lineNumber()).arg(xml.errorString());
    return parts;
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
        QTest::addColumn<bool>("passes");    // as a canary, lets the rest go
        QTest::addColumn<bool>("carried");   // a resumed update carries it over unchanged
        QTest::newRow("completed, verified") << "completed" << true << true << true << false << true << true;
        QTest::newRow("completed, not verified") << "completed" << false << true << false << true << false << false;
        QTest::newRow("up to date") << "up-to-date" << false << false << true << false << false << true;
        QTest::newRow("nothing to send") << "nothing-to-send" << false << false << true << false << false << false;
        QTest::newRow("unreachable") << "unreachable" << false << false << false << false << false << false;
        QTest::newRow("versions refused") << "versions-refused" << false << false << false << false << false << false;
        QTest::newRow("empty file") << "file-empty" << false << false << false << false << false << false;
        QTest::newRow("upload refused") << "upload-refused" << false << true << false << true << false << false;
        QTest::newRow("camera not back") << "camera-not-back" << false << true << false << true << false << false;
        QTest::newRow("stopped in its run") << "stopped" << false << true << false << false << false << false;
        QTest::newRow("held back") << "not-started" << false << false << false << false << false << false;
        QTest::newRow("pending (killed)") << "pending" << false << true << false << false << false << false;
    }

    void rules()
    {
        QFETCH(QString, end);
        QFETCH(bool, verified);
        QFETCH(bool, started);
        QFETCH(bool, done);
        QFETCH(bool, failed);
        QFETCH(bool, passes);
        QFETCH(bool, carried);
        const CameraReport r = ended(end.toLatin1().constData(), verified, started);
        QCOMPARE(fleetEndName(r.end), end);
        QCOMPARE(cameraDone(r), done);
        QCOMPARE(cameraFailed(r), failed);
        QCOMPARE(canaryPassed(r), passes);
        QCOMPARE(resumeSkips(r), carried);
        QCOMPARE(updateExitStatus({ended("completed", true, true), r}), done ? 0 : 1);
    }

    // A camera checked by its network version holds an inquiry a tick for the inquiry's
    // bound near its deadline: the budget is what it can really hold.
    void parallelWithin_data()
    {
        QTest::addColumn<int>("wanted");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<qint64>("held");
        QTest::addColumn<int>("allowed");
        QTest::newRow("plenty") << 1000 << qint64(1048576) << qint64(1001) << 1000;
        QTest::newRow("debian's soft 1024") << 1000 << qint64(1024) << qint64(0) << 68;
        QTest::newRow("locks take their share") << 1000 << qint64(4096) << qint64(1001) << 216;
        QTest::newRow("exactly enough") << 10 << qint64(64 + 140) << qint64(0) << 10;
        QTest::newRow("one short") << 10 << qint64(64 + 139) << qint64(0) << 9;
        QTest::newRow("never none") << 8 << qint64(16) << qint64(0) << 1;
    }

    void parallelWithin()
    {
        QFETCH(int, wanted);
        QFETCH(qint64, limit);
        QFETCH(qint64, held);
        QFETCH(int, allowed);
        QCOMPARE(filesPerCamera(), 14);
        QCOMPARE(::parallelWithin(wanted, limit, held), allowed);
    }

    // The canary is made of cameras with files to send; the others prove nothing.
    void canary_data()
    {
        QTest::addColumn<QString>("cameras");  // per camera: s (files to send), u (up to date), x (unreachable), r (refused)
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<int>>("canary");
        QTest::newRow("the first two") << "sss" << 2 << QList<int>{0, 1};
        QTest::newRow("first up to date, second unreachable") << "uxss" << 1 << QList<int>{2};
        QTest::newRow("refused skipped") << "rsrs" << 2 << QList<int>{1, 3};
        QTest::newRow("fewer than asked") << "usx" << 3 << QList<int>{1};
        QTest::newRow("none to send") << "uxr" << 1 << QList<int>{};
    }

    void canary()
    {
        QFETCH(QString, cameras);
        QFETCH(int, count);
        QFETCH(QList<int>, canary);
        std::vector<PlanEntry> entries;
        for (QChar c : cameras) {
            PlanEntry e = plannedEntry();
            e.scan.ok = c != u'x';
            e.plan.valid = c == u's';
            e.plan.end = c == u'u' ? FleetEnd::UpToDate : c == u'r' ? FleetEnd::VersionsRefused : FleetEnd::Completed;
            entries.push_back(e);
        }
        const std::vector<int> chosen = canaryCameras(entries, count);
        QCOMPARE(QList<int>(chosen.begin(), chosen.end()), canary);
    }

    // A resumed update carries what a camera took, waits for one the earlier run left
    // writing, and plans from there.
    void takenBefore_data()
    {
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("accepted");  // per planned file: 1 taken, 0 not
        QTest::addColumn<QList<int>>("taken");  // components
        QTest::addColumn<int>("comeBack");      // seconds
        QTest::newRow("killed while writing the servo file") << "pending" << "1100" << QList<int>{1, 2} << 750;
        QTest::newRow("stopped at once holding the camera file") << "stopped" << "1110" << QList<int>{1, 2, 0} << 3600;
        QTest::newRow("ended by its own rules") << "camera-not-back" << "1100" << QList<int>{1, 2} << 0;
        QTest::newRow("killed before anything was taken") << "pending" << "0000" << QList<int>{} << 0;
        QTest::newRow("refused on the first") << "upload-refused" << "0000" << QList<int>{} << 0;
    }

    void takenBefore()
    {
        QFETCH(QString, end);
        QFETCH(QString, accepted);
        QFETCH(QList<int>, taken);
        QFETCH(int, comeBack);
        CameraReport earlier = plannedReport();
        earlier.model = CAM_MODELID_QV_TK300;
        QVERIFY(fleetEndFromName(end, &earlier.end));
        for (std::size_t k = 0; k < earlier.files.size(); ++k)
            earlier.files[k].accepted = accepted.at(qsizetype(k)) == u'1';
        QList<int> components;
        for (const ReportedFile& f : filesTakenBefore(earlier))
            components << f.component;
        QCOMPARE(components, taken);
        QCOMPARE(comeBackSeconds(earlier), comeBack);
    }

    // A resume judges the report's cameras by the folder they were updated from, or not at all.
    void resumeChanges_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("only");     // --only given now; "-" for none given
        QTest::addColumn<QString>("changed");  // the file whose bytes differ now; empty for none
        QTest::addColumn<QStringList>("found");
        QTest::newRow("nothing changed") << "/home/op/fw" << "aa" << "-" << "" << QStringList{};
        QTest::newRow("the same choice given") << "/home/op/fw/" << "aa" << "cam_cpu,interface_eeprom" << "" << QStringList{};
        QTest::newRow("another folder") << "/home/op/fw2" << "aa" << "-" << "" << QStringList{"the folder is /home/op/fw2"};
        QTest::newRow("other components") << "/home/op/fw" << "aa" << "cam_cpu" << "" << QStringList{"the components asked for"};
        QTest::newRow("a list file edited") << "/home/op/fw" << "bb" << "-" << "" << QStringList{"list file has changed"};
        QTest::newRow("a file replaced") << "/home/op/fw" << "aa" << "-" << "servo.spt" << QStringList{"servo.spt has changed"};
        QTest::newRow("a file gone") << "/home/op/fw" << "aa" << "-" << "gone:net.img" << QStringList{"net.img cannot be read"};
    }

    void resumeChanges()
    {
        QFETCH(QString, folder);
        QFETCH(QString, list);
        QFETCH(QString, only);
        QFETCH(QString, changed);
        QFETCH(QStringList, found);
        FleetReport earlier;
        earlier.run.folder = QStringLiteral("/home/op/fw");
        earlier.run.listSha256 = QStringLiteral("aa");
        earlier.run.choice.only = {0, 8};
        CameraReport camera = plannedReport();
        for (ReportedFile& f : camera.files)
            f.sha256 = f.fileName + QStringLiteral("-digest");
        earlier.cameras = {camera};
        PlanChoice given;
        QString why;
        QVERIFY(only == u"-" || parseOnlyKeys({only}, &given.only, &why));
        const QStringList changes = ::resumeChanges(earlier, folder, list, only == u"-" ? nullptr : &given, [&](const QString& name) {
            return changed == QStringLiteral("gone:") + name ? QString()
                : changed == name                           ? QStringLiteral("other")
                                                            : name + QStringLiteral("-digest");
        });
        QCOMPARE(changes.size(), found.size());
        for (qsizetype i = 0; i < found.size(); ++i)
            QVERIFY2(changes[i].contains(found[i]), qPrintable(changes[i]));
    }

    // Written and read back, every field comes back; the names scripts read stay put.
    void roundTrip()
    {
        FleetReport report;
        report.run.tool = QStringLiteral("kelvora-fleet");
        report.run.version = QStringLiteral("1.2.3");
        report.run.folder = QStringLiteral("/home/op/fw");
        report.run.listSha256 = QString(64, QLatin1Char('b'));
        report.run.sums = QStringLiteral("checked");
        report.run.parallel = 4;
        report.run.canary = 2;
        report.run.maxFailures = 3;
        report.run.started = QDateTime::fromString(QStringLiteral("2026-12-08T09:30:00.125Z"), Qt::ISODateWithMs);
        report.run.choice.only = {0, 8};
        CameraReport r = plannedReport();
        r.credentialSource = QStringLiteral("file line 7");
        r.started = report.run.started.addSecs(2);
        r.canary = true;
        noteFileStarted(r, 1);
        r.files[0].size = 1048576;
        r.files[0].sha256 = QString(64, QLatin1Char('a'));
        r.files[0].uploadSeconds = 0.25;
        r.files[0].restartSeconds = 31.5;
        r.files[0].accepted = true;
        r.files[0].earlier = true;
        noteRunEnded(r, FleetEnd::CameraNotBack, QStringLiteral("UpdateNG"), 1, FileResult::Failed);
        r.ended = r.started.addSecs(60);
        r.verificationStarted = r.started.addSecs(50);
        report.cameras = {r, ended("up-to-date", false, false)};
        report.cameras[1].carriedOver = true;

        const QByteArray json = reportJson(report);
        const QJsonObject camera = QJsonDocument::fromJson(json).object().value(QStringLiteral("cameras")).toArray().at(0).toObject();
        QCOMPARE(camera.value(QStringLiteral("end")).toString(), QStringLiteral("camera-not-back"));
        QCOMPARE(camera.value(QStringLiteral("credentials")).toString(), QStringLiteral("file line 7"));
        QCOMPARE(camera.value(QStringLiteral("started")).toString(), QStringLiteral("2026-12-08T09:30:02.125Z"));
        QCOMPARE(camera.value(QStringLiteral("versions_before")).toObject().value(QStringLiteral("network_cpu")).toString(),
                 QStringLiteral("V02.10"));
        QCOMPARE(camera.value(QStringLiteral("files")).toArray().at(0).toObject().value(QStringLiteral("accepted")), QJsonValue(true));
        QCOMPARE(camera.value(QStringLiteral("files")).toArray().at(0).toObject().value(QStringLiteral("restart_seconds")), QJsonValue(31.5));
        QCOMPARE(camera.value(QStringLiteral("verification_started")).toString(), QStringLiteral("2026-12-08T09:30:52.125Z"));
        QCOMPARE(QJsonDocument::fromJson(json).object().value(QStringLiteral("sums")).toString(), QStringLiteral("checked"));
        FleetReport back;
        QString error;
        QVERIFY2(parseReport(json, &back, &error), qPrintable(error));
        QCOMPARE(reportJson(back), json);
        QVERIFY(parseReport(reportJsonLine(report), &back, &error));
        QCOMPARE(reportJson(back), json);
        QCOMPARE(back.cameras[0].files[0].restartSeconds, 31.5);
        QCOMPARE(back.cameras[0].files[1].restartSeconds, -1.0);
        QCOMPARE(back.cameras[0].verificationStarted, r.verificationStarted);
        QCOMPARE(back.run.sums, QStringLiteral("checked"));
        // A model as another program names it (here the simulator's and list files') is read too.
        QVERIFY(json.contains("\"model\": \"QV_TK300\""));
        QVERIFY2(parseReport(QByteArray(json).replace("\"model\": \"QV_TK300\"", "\"model\": \"tk300\""), &back, &error),
                 qPrintable(error));
        QCOMPARE(reportJson(back), json);
    }

    // A report of an older version, without the SHA256SUMS state and the restart and
    // verification times, is read with them unknown.
    void olderReport()
    {
        FleetReport report;
        report.run.sums = QStringLiteral("none");
        CameraReport r = plannedReport();
        r.files[0].restartSeconds = 12;
        r.verificationStarted = QDateTime::currentDateTimeUtc();
        report.cameras = {r};
        QJsonObject o = QJsonDocument::fromJson(reportJson(report)).object();
        o.remove(QStringLiteral("sums"));
        QJsonArray cameras = o.value(QStringLiteral("cameras")).toArray();
        QJsonObject camera = cameras.at(0).toObject();
        camera.remove(QStringLiteral("verification_started"));
        QJsonArray files = camera.value(QStringLiteral("files")).toArray();
        for (qsizetype i = 0; i < files.size(); ++i) {
            QJsonObject f = files.at(i).toObject();
            f.remove(QStringLiteral("restart_seconds"));
            files.replace(i, f);
        }
        camera.insert(QStringLiteral("files"), files);
        cameras.replace(0, camera);
        o.insert(QStringLiteral("cameras"), cameras);
        const QByteArray older = QJsonDocument(o).toJson();
        QVERIFY(!older.contains("restart_seconds") && !older.contains("verification_started") && !older.contains("\"sums\""));
        FleetReport back;
        QString error;
        QVERIFY2(parseReport(older, &back, &error), qPrintable(error));
        QVERIFY(back.run.sums.isEmpty());
        QVERIFY(!back.cameras[0].verificationStarted.isValid());
        QCOMPARE(back.cameras[0].files[0].restartSeconds, -1.0);
        QVERIFY(QString::fromUtf8(reportHtml(back)).contains(QStringLiteral("not recorded")));
    }

    // A report read back decides what a resumed update leaves alone: nothing is guessed.
    void corrupt_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("error");
        QTest::newRow("not JSON") << QByteArray("{\"cameras\": [} ]") << "not JSON";
        QTest::newRow("empty") << QByteArray() << "cut short";
        QTest::newRow("no end") << QByteArray(R"({"cameras":[{"address":"a"}]})") << "camera a: no end";
        QTest::newRow("empty end") << QByteArray(R"({"cameras":[{"address":"a","end":""}]})") << "unknown end \"\"";
        QTest::newRow("verified not a flag") << QByteArray(R"({"cameras":[{"address":"a","end":"completed","verified":"yes"}]})")
                                             << "\"verified\" is neither true nor false";
        QTest::newRow("files not a list") << QByteArray(R"({"cameras":[{"address":"a","end":"completed","files":{}}]})")
                                          << "files that are not a list";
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
        QTest::newRow("unknown sums state") << QByteArray(R"({"sums":"maybe","cameras":[]})") << "\"sums\" is neither";
        QTest::newRow("bad verification time") << QByteArray(R"({"cameras":[{"address":"a","end":"completed","verification_started":"soon"}]})")
                                               << "not ISO 8601";
        QTest::newRow("restart not a number") << QByteArray(R"({"cameras":[{"address":"a","end":"completed","files":[{"component":"cam_cpu","result":"sent","restart_seconds":"slow"}]}]})")
                                              << "restart time that is not a number";
        QTest::newRow("restart negative") << QByteArray(R"({"cameras":[{"address":"a","end":"completed","files":[{"component":"cam_cpu","result":"sent","restart_seconds":-3}]}]})")
                                          << "restart time that is not a number";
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

    // A report file edited by hand, or cut short, is refused at the line it goes wrong on.
    void corruptFileNamesTheLine_data()
    {
        QTest::addColumn<QString>("edit");  // what is done to the written report
        QTest::addColumn<QString>("error");
        QTest::newRow("an end misspelt") << "misspell" << "camera 127.0.0.1:8081: unknown end \"compleeted\"";
        QTest::newRow("an end removed") << "remove" << "camera 127.0.0.1:8081: no end";
        QTest::newRow("cut in the second camera") << "cut" << "cut short";
    }

    void corruptFileNamesTheLine()
    {
        QFETCH(QString, edit);
        QFETCH(QString, error);
        FleetReport report;
        report.run.folder = QStringLiteral("/home/op/fw");
        report.cameras = {plannedReport(), plannedReport()};
        report.cameras[1].address = QStringLiteral("127.0.0.1:8081");
        report.cameras[1].end = FleetEnd::Completed;
        QList<QByteArray> lines = reportJson(report).split('\n');
        // The second camera's end, wherever the writer put it.
        qsizetype second = -1;
        for (qsizetype i = 0, seen = 0; i < lines.size() && second < 0; ++i) {
            seen += lines[i].contains("\"end\": ") ? 1 : 0;
            second = seen == 2 ? i : -1;
        }
        QVERIFY(second > 0);
        if (edit == u"misspell")
            lines[second].replace("completed", "compleeted");
        else if (edit == u"remove")
            lines.removeAt(second);
        else
            lines = lines.mid(0, second + 1);
        QTemporaryDir tmp;
        const QString path = tmp.filePath(QStringLiteral("report.json"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(lines.join('\n')) > 0);
        f.close();
        FleetReport back;
        QString why;
        QVERIFY(!readReport(path, &back, &why));
        // The line of the end itself; for a removed one, the camera's own line before it.
        const int line = edit == u"remove" ? 0 : int(second) + 1;
        QVERIFY2(why.contains(error), qPrintable(why));
        if (line > 0)
            QVERIFY2(why.startsWith(QStringLiteral("line %1: ").arg(line)), qPrintable(why));
        else
            QVERIFY2(why.startsWith(QStringLiteral("line ")), qPrintable(why));
    }

    // Cells a spreadsheet would run as formulas are defused, each way one can start, and no
    // other cell is touched; a camera's control characters, line breaks too, are written
    // escaped, so a row is one line (and a tab or CR can no longer start a formula); quoting
    // as RFC 4180 has it.
    void csv_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("cell");
        QTest::newRow("=, quoted") << "=HYPERLINK(\"x\",\"y\"), \"now\"" << QByteArray("\"'=HYPERLINK(\"\"x\"\",\"\"y\"\"), \"\"now\"\"\"");
        QTest::newRow("=") << "=1+1" << QByteArray("'=1+1");
        QTest::newRow("+") << "+1+1" << QByteArray("'+1+1");
        QTest::newRow("-") << "-1+1" << QByteArray("'-1+1");
        QTest::newRow("@") << "@SUM(A1)" << QByteArray("'@SUM(A1)");
        QTest::newRow("formula characters inside") << "a=b+c-d@e" << QByteArray("a=b+c-d@e");
        QTest::newRow("quote mark first") << "'=1+1" << QByteArray("'=1+1");
        QTest::newRow("comma first, quoted") << ",=1" << QByteArray("\",=1\"");
        QTest::newRow("empty") << "" << QByteArray();
        QTest::newRow("title, screen clear, 8-bit CSI")
            << QString::fromLatin1("\x1b]0;pwned\x07\x1b[2J\x9b" "1m") << QByteArray("\\x1b]0;pwned\\x07\\x1b[2J\\x9b1m");
        QTest::newRow("line breaks") << "no answer\r\n127.0.0.1,yes" << QByteArray("\"no answer\\x0d\\x0a127.0.0.1,yes\"");
        QTest::newRow("a tab before a formula") << "\t=1+1" << QByteArray("\\x09=1+1");
        QTest::newRow("CR before a formula") << "\r=1+1" << QByteArray("\\x0d=1+1");
        QTest::newRow("LF before a formula") << "\n=1+1" << QByteArray("\\x0a=1+1");
        QTest::newRow("a formula with DEL") << "-1\x7f" << QByteArray("'-1\\x7f");
    }

    void csv()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, cell);
        ScanResult r;
        r.address = QStringLiteral("127.0.0.1:8080");
        r.error = text;
        const QByteArray csv = scanCsv({r});
        const qsizetype rows = csv.indexOf("\r\n") + 2;
        QVERIFY(csv.startsWith("address,ok,model,display,cam_cpu,"));
        QCOMPARE(csv.mid(rows), "127.0.0.1:8080,no,,,,,,,,,,,," + cell + "\r\n");
    }

    // The customer's page: well-formed, one row and one timeline bar per camera, the counts,
    // every file's SHA-256, nothing fetched or run, and camera and folder text only escaped.
    void html_data()
    {
        QTest::addColumn<QStringList>("kinds");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QStringList>("counts");  // "end=n"
        QTest::newRow("mixed") << QStringList{"verified", "refused", "unreachable", "up-to-date", "carried", "earlier"}
                               << "/home/op/fw" << QStringList{"completed=3", "up-to-date=1", "unreachable=1", "upload-refused=1"};
        QTest::newRow("one verified") << QStringList{"verified"} << "/home/op/fw" << QStringList{"completed=1"};
        QTest::newRow("hostile folder, two refused") << QStringList{"refused", "refused"} << "/fw/" + kHostile
                                                     << QStringList{"upload-refused=2"};
        QTest::newRow("no cameras") << QStringList{} << "/home/op/fw" << QStringList{};
    }

    void html()
    {
        QFETCH(QStringList, kinds);
        QFETCH(QString, folder);
        QFETCH(QStringList, counts);
        FleetReport report = pageReport(kinds, folder);
        if (folder.contains(kHostile))
            report.cameras.back().address = QStringLiteral("cam") + kHostile;
        const QByteArray html = reportHtml(report);
        QVERIFY(html.startsWith("<!DOCTYPE html>"));
        const PageParts parts = parsePage(html);
        QVERIFY2(parts.error.isEmpty(), qPrintable(parts.error));

        QStringList addresses;
        for (const CameraReport& r : report.cameras)
            addresses << displaySafe(r.address);
        QCOMPARE(parts.cameraRows, addresses);
        QCOMPARE(parts.bars, addresses);
        QMap<QString, int> expected;
        for (const QString& c : counts)
            expected[c.section(QLatin1Char('='), 0, 0)] = c.section(QLatin1Char('='), 1).toInt();
        QCOMPARE(parts.counts, expected);
        QCOMPARE(parts.total, int(kinds.size()));
        for (const CameraReport& r : report.cameras) {
            for (const ReportedFile& f : r.files)
                QVERIFY2(parts.text.contains(f.sha256), qPrintable(f.sha256));
        }

        // Self-contained, and nothing in it runs.
        const QString lower = QString::fromUtf8(html).toLower();
        for (const char* fetch : {"<script", "http://", "https://", "src=", "href=", "url(", "@import", "<link", "<img", "<iframe",
                                  "<object", "<embed", "javascript:"})
            QVERIFY2(!lower.contains(QLatin1String(fetch)), fetch);
        QVERIFY(!QRegularExpression(QStringLiteral("\\son[a-z]+\\s*=")).match(lower).hasMatch());
        for (const QString& element : parts.elements)
            QVERIFY2(!QStringList({"script", "link", "img", "iframe", "object", "embed", "base", "form"}).contains(element),
                     qPrintable(element));
        // No control character reaches the page; the camera's text is there as the reader
        // decodes it, control characters shown.
        for (char c : html)
            QVERIFY2(uchar(c) >= 0x20 || c == '\n', qPrintable(QString::number(uchar(c))));
        if (kinds.contains(QStringLiteral("refused")) || folder.contains(kHostile))
            QVERIFY(parts.text.contains(displaySafe(kHostile)));
        if (kinds.contains(QStringLiteral("refused")))
            QVERIFY(parts.text.contains(QStringLiteral("servo\"<b>&.spt")) && parts.text.contains(QStringLiteral("V1<i>")));
        // Printable on A4.
        QVERIFY(html.contains("@page { size: A4;"));
        QVERIFY(html.contains("@media print"));
        QVERIFY(html.contains("break-inside: avoid"));
    }

    // Drawn by a real browser, the page is not blank and its timeline shows the outcome
    // colours. One launch: it takes seconds.
    void htmlRendered()
    {
        const QString chromium = QStringLiteral("/usr/bin/chromium");
        if (!QFileInfo(chromium).isExecutable())
            QSKIP("no chromium (scripts/install-deps.sh test installs it)");
        QTemporaryDir tmp;
        const QString page = tmp.filePath(QStringLiteral("report.html"));
        const QString png = tmp.filePath(QStringLiteral("report.png"));
        QFile file(page);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(reportHtml(pageReport({"verified", "refused", "unreachable", "up-to-date", "earlier"}, QStringLiteral("/home/op/fw"))));
        file.close();
        QProcess browser;
        browser.setProcessChannelMode(QProcess::MergedChannels);
        browser.start(chromium, {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                                 QStringLiteral("--no-first-run"), QStringLiteral("--hide-scrollbars"),
                                 QStringLiteral("--user-data-dir=") + tmp.filePath(QStringLiteral("profile")),
                                 QStringLiteral("--screenshot=") + png, QStringLiteral("--window-size=1000,1400"),
                                 QUrl::fromLocalFile(page).toString()});
        if (!browser.waitForFinished(60000)) {
            browser.kill();
            browser.waitForFinished(5000);
            QFAIL("chromium did not finish within 60 s");
        }
        QVERIFY2(QFileInfo(png).size() > 10000, browser.readAll().constData());
        const QImage image(png);
        QVERIFY(!image.isNull());
        QCOMPARE(image.size(), QSize(1000, 1400));
        // The colours of done, failed and not updated are all drawn (the bars, the swatches).
        QSet<QRgb> colours;
        int done = 0, failed = 0, notUpdated = 0;
        for (int y = 0; y < image.height(); y += 2) {
            for (int x = 0; x < image.width(); x += 2) {
                const QRgb p = image.pixel(x, y) & 0xffffff;
                colours.insert(p);
                done += p == 0x1b7a3a ? 1 : 0;
                failed += p == 0xc0262d ? 1 : 0;
                notUpdated += p == 0xb86e00 ? 1 : 0;
            }
        }
        QVERIFY2(colours.size() > 16, qPrintable(QString::number(colours.size())));
        QVERIFY2(done > 50 && failed > 20 && notUpdated > 10,
                 qPrintable(QStringLiteral("%1 %2 %3").arg(done).arg(failed).arg(notUpdated)));
    }

    // The report is replaced whole or not at all; a path that cannot take it is refused.
    void replaceWhole()
    {
        QTemporaryDir tmp;
        const QString path = tmp.filePath(QStringLiteral("report.json"));
        QString error;
        QVERIFY(kelvora::replaceFileWhole(path, "first", kelvora::FileAccess::Private, &error));
        QVERIFY(kelvora::replaceFileWhole(path, "second", kelvora::FileAccess::Private, &error));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("second"));
        QCOMPARE(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
        QVERIFY(!kelvora::replaceFileWhole(QStringLiteral("/proc/kelvora-report.json"), "x", kelvora::FileAccess::Private, &error));
        QVERIFY(!kelvora::replaceFileWhole(tmp.path(), "x", kelvora::FileAccess::Private, &error));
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
        // Half a record without its line end, as a full disk or another program left it:
        // the next record is never glued onto it.
        QFile damage(path);
        QVERIFY(damage.open(QIODevice::Append) && damage.write("{\"cameras\": [") > 0);
        damage.close();
        QVERIFY(appendHistory(path, two, &error));
        QCOMPARE(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
        QVERIFY(damage.open(QIODevice::Append) && damage.write("{\"cameras\": [{") > 0);
        damage.close();
        History history;
        QVERIFY(readHistory(path, &history, &error));
        QCOMPARE(history.reports.size(), std::size_t(2));
        QCOMPARE(history.reports[1].cameras.size(), std::size_t(2));
        QCOMPARE(history.skipped, (QStringList{"line 2: cut short: the report ends before its last camera is whole",
                                               "line 4: cut short (no line end)"}));
    }

    // A camera's log file never holds a credential, whole or as the Basic credential, nor a
    // control character: a line is one line, and cannot drive the terminal it is read on.
    void cameraLog()
    {
        QTemporaryDir tmp;
        CameraLog log;
        QString error;
        QVERIFY(log.open(tmp.path(), QStringLiteral("[::1]:8080"), CameraLog::Opening::Fresh, &error));
        log.addSecret(QStringLiteral("admin"));
        log.addSecret(QStringLiteral("admin123"));
        log.addSecret(QStringLiteral("YWRtaW46YWRtaW4xMjM="));
        log.addSecret(QStringLiteral("tab\tpw"));
        log.write(QStringLiteral("Authorization: Basic YWRtaW46YWRtaW4xMjM= admin123 admin"));
        // A camera's answer as it came, and a secret with a control character in it.
        log.write(QString::fromLatin1("\"qSV3 \x1b]0;pwned\x07\x1b[2J\x9b\r\n\" tab\tpw"));
        QFile f(tmp.filePath(QStringLiteral("___1__8080.log")));
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Each line after its UTC time, with milliseconds.
        const QList<QByteArray> lines = f.readAll().split('\n');
        QCOMPARE(lines.size(), 3);
        for (const QByteArray& line : lines.mid(0, 2))
            QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z $"))
                         .match(QString::fromLatin1(line.left(25))).hasMatch(), line.constData());
        QCOMPARE(lines[0].mid(25), QByteArray("Authorization: Basic ******** ******** ********"));
        QCOMPARE(lines[1].mid(25), QByteArray("\"qSV3 \\x1b]0;pwned\\x07\\x1b[2J\\x9b\\x0d\\x0a\" ********"));
        QCOMPARE(f.permissions() & ~(QFile::ReadUser | QFile::WriteUser), QFile::ReadOwner | QFile::WriteOwner);
    }

    // A resumed update goes on with the interrupted one's log, after a mark; a fresh one
    // starts it anew.
    void cameraLogResumed_data()
    {
        QTest::addColumn<bool>("resume");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("fresh") << false << QStringList{"second run"};
        QTest::newRow("resumed") << true << QStringList{"first run", QLatin1String(kResumedMark), "second run"};
    }

    void cameraLogResumed()
    {
        QFETCH(bool, resume);
        QFETCH(QStringList, lines);
        QTemporaryDir tmp;
        QString error;
        {
            CameraLog first;
            QVERIFY(first.open(tmp.path(), QStringLiteral("127.0.0.1"), CameraLog::Opening::Fresh, &error));
            first.write(QStringLiteral("first run"));
        }
        CameraLog second;
        QVERIFY(second.open(tmp.path(), QStringLiteral("127.0.0.1"), resume ? CameraLog::Opening::Resume : CameraLog::Opening::Fresh,
                            &error));
        second.write(QStringLiteral("second run"));
        QFile f(tmp.filePath(QStringLiteral("127.0.0.1.log")));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QStringList got;
        for (const QByteArray& line : f.readAll().split('\n')) {
            if (!line.isEmpty())
                got << QString::fromUtf8(line.mid(25));
        }
        QCOMPARE(got, lines);
    }
};

QTEST_GUILESS_MAIN(TestFleetReport)
#include "tst_fleetreport.moc"
