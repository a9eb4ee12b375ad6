#include "fleet/cameralog.h"
#include "cli/fleet/fleetoutput.h"
#include "cli/fleet/progressview.h"

#include "launch/componentversions.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// What a terminal shows after the bytes: "\n" as the terminal driver sends it (to the
// start of the next line), "\r", and the three sequences the view uses: up n lines,
// clear to the end of the line, clear below.
QStringList screen(const QByteArray& bytes)
{
    QStringList lines{QString()};
    int row = 0;
    int col = 0;
    const QString text = QString::fromUtf8(bytes);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\x1b') {
            qsizetype end = i + 2;
            while (end < text.size() && !text[end].isLetter())
                ++end;
            const int n = qMax(1, text.mid(i + 2, end - i - 2).toInt());
            const QChar op = end < text.size() ? text[end] : QChar();
            if (op == u'A')
                row = qMax(0, row - n);
            if (op == u'K' || op == u'J')
                lines[row].truncate(col);
            if (op == u'J')
                lines = lines.mid(0, row + 1);
            i = end;
        } else if (c == u'\r') {
            col = 0;
        } else if (c == u'\n') {
            col = 0;
            if (++row == lines.size())
                lines << QString();
        } else {
            lines[row] = lines[row].leftJustified(col).left(col) + c + lines[row].mid(col + 1);
            ++col;
        }
    }
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

CameraStatus status(const QString& address, CameraStatus::Phase phase, int percent = -1)
{
    CameraStatus s;
    s.address = address;
    s.phase = phase;
    s.fileNumber = 1;
    s.fileCount = 2;
    s.fileName = QStringLiteral("net.img");
    s.percent = percent;
    return s;
}

CameraStatus ended(const QString& address, FleetEnd end, const QString& message)
{
    CameraStatus s = status(address, CameraStatus::Phase::Ended);
    s.end = end;
    s.message = message;
    return s;
}

// A TK300 camera with three files planned, in this order.
CameraReport plannedReport()
{
    PlanEntry entry;
    entry.scan.address = QStringLiteral("127.0.0.1:8080");
    entry.scan.ok = true;
    entry.scan.camera.ModelID = CAM_MODELID_QV_TK300;
    entry.plan.valid = true;
    entry.plan.files = {{1, QStringLiteral("net.img"), QStringLiteral("V02.20"), 1, QStringLiteral("V02.10")},
                        {2, QStringLiteral("servo.spt"), QStringLiteral("V01.20"), 3, QStringLiteral("V01.10")},
                        {0, QStringLiteral("cam.bin"), QStringLiteral("V01.50"), 9, QStringLiteral("V01.40")},
                        // A component the camera's inquiries do not report (as a TK20's interface EEPROM).
                        {8, QStringLiteral("if.eep"), QStringLiteral("V03.10"), 10, QString()}};
    return reportFromPlan(entry);
}

} // namespace

class TestFleetOutput : public QObject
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
        FleetEnd fleetEnd = FleetEnd::Completed;
        while (fleetEndName(fleetEnd) != end)
            fleetEnd = FleetEnd(int(fleetEnd) + 1);
        FileResult result = FileResult::NotSent;
        while (fileResultName(result) != currentResult)
            result = FileResult(int(result) + 1);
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
        QCOMPARE(reportWell(report), verified && end == u"completed");
    }

    // The documents scripts read: keys, absent versions left out, model names.
    void json()
    {
        ScanResult up;
        up.address = QStringLiteral("127.0.0.1:8080");
        up.ok = true;
        up.camera.ModelID = CAM_MODELID_QV_NEW_TK20_S;
        up.camera.Ver_CameraCPU = QStringLiteral("V03.70");
        up.camera.Ver_CameraEEPROM = QStringLiteral("V01.10");
        ScanResult down;
        down.address = QStringLiteral("127.0.0.1:8081");
        down.error = QStringLiteral("connection refused");
        QCOMPARE(QJsonDocument::fromJson(scanJson({up, down})).toJson(QJsonDocument::Compact),
                 QByteArray(R"({"cameras":[{"address":"127.0.0.1:8080","display":"QV-TK20S","error":"","model":"QV_NEW_TK20_S",)"
                            R"("ok":true,"versions":{"cam_cpu":"V03.70","eeprom_cam":"V01.10"}},)"
                            R"({"address":"127.0.0.1:8081","display":"","error":"connection refused","model":"","ok":false,"versions":{}}]})"));

        CameraReport report = plannedReport();
        noteRunEnded(report, FleetEnd::UploadRefused, QStringLiteral("VerUp Err"), 0, FileResult::Failed);
        QTemporaryDir tmp;
        const QString path = tmp.filePath(QStringLiteral("report.json"));
        QString error;
        QVERIFY(writeReport(path, {report}, &error));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(QJsonDocument::fromJson(f.readAll()).toJson(QJsonDocument::Compact),
                 QByteArray(R"({"cameras":[{"address":"127.0.0.1:8080","end":"upload-refused","files":[)"
                            R"({"component":"network_cpu","file":"net.img","result":"failed","version":"V02.20"},)"
                            R"({"component":"servo_cpu","file":"servo.spt","result":"not-sent","version":"V01.20"},)"
                            R"({"component":"cam_cpu","file":"cam.bin","result":"not-sent","version":"V01.50"},)"
                            R"({"component":"interface_eeprom","file":"if.eep","result":"not-sent","version":"V03.10"}],)"
                            R"("message":"VerUp Err","model":"QV_TK300","verified":false}]})"));
        QVERIFY(!writeReport(tmp.filePath(QStringLiteral("none/report.json")), {report}, &error));
    }

    void terminalView_data()
    {
        using P = CameraStatus::Phase;
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("rows");
        QTest::addColumn<std::vector<CameraStatus>>("events");
        QTest::addColumn<QStringList>("shown");
        const QString a = QStringLiteral("127.0.0.1:8080");
        const QString b = QStringLiteral("127.0.0.1:8081");
        const QString c = QStringLiteral("127.0.0.1:8082");
        QTest::newRow("lines redrawn in place")
            << 80 << 24
            << std::vector<CameraStatus>{status(a, P::Asking), status(b, P::Asking), status(a, P::Uploading, 5),
                                         status(b, P::Restarting, 40), status(a, P::Uploading, 100)}
            << QStringList{"127.0.0.1:8080  file 1/2 net.img uploading 100%",
                           "127.0.0.1:8081  file 1/2 net.img waiting for restart 40%"};
        QTest::newRow("ends move above, in the order they came")
            << 80 << 24
            << std::vector<CameraStatus>{status(a, P::Uploading, 10), status(b, P::Uploading, 20), status(c, P::Asking),
                                         ended(a, FleetEnd::UploadRefused, QStringLiteral("VerUp Err")),
                                         ended(c, FleetEnd::Unreachable, QStringLiteral("no answer")),
                                         status(b, P::Verifying)}
            << QStringList{"127.0.0.1:8080  upload-refused: VerUp Err", "127.0.0.1:8082  unreachable: no answer",
                           "127.0.0.1:8081  verifying"};
        // The terminal echoes Ctrl-C where the cursor waits, below the live lines.
        QTest::newRow("an echoed ^C is wiped")
            << 80 << 24 << std::vector<CameraStatus>{status(a, P::Asking), CameraStatus(), status(a, P::Verifying)}
            << QStringList{"127.0.0.1:8080  verifying"};
        QTest::newRow("cut to the width") << 30 << 24 << std::vector<CameraStatus>{status(a, P::Uploading, 40)}
                                          << QStringList{"127.0.0.1:8080  file 1/2 net."};
        QTest::newRow("more than the screen holds")
            << 80 << 4 << std::vector<CameraStatus>{status(a, P::Asking), status(b, P::Asking), status(c, P::Asking)}
            << QStringList{"127.0.0.1:8080  asking the camera", "127.0.0.1:8081  asking the camera",
                           "... and 1 more at work"};
    }

    void terminalView()
    {
        QFETCH(int, columns);
        QFETCH(int, rows);
        QFETCH(std::vector<CameraStatus>, events);
        QFETCH(QStringList, shown);
        QByteArray written;
        ProgressView view([&written](const QByteArray& bytes) { written += bytes; }, true);
        view.setScreenSize(columns, rows);
        view.setAddressWidth(14);
        for (const CameraStatus& s : events) {
            if (s.address.isEmpty())
                written += "^C";
            else
                view.update(s);
        }
        QCOMPARE(screen(written), shown);
    }

    // Not on a terminal: one plain line per change, percentages in steps of ten.
    void plainView()
    {
        QByteArray written;
        ProgressView view([&written](const QByteArray& bytes) { written += bytes; }, false);
        const QString a = QStringLiteral("127.0.0.1:8080");
        view.update(status(a, CameraStatus::Phase::Waiting));
        for (int percent = 0; percent <= 100; percent += 3)
            view.update(status(a, CameraStatus::Phase::Uploading, percent));
        view.update(ended(a, FleetEnd::Completed, QString()));
        const QStringList lines = QString::fromUtf8(written).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 11);
        QCOMPARE(lines[0], QStringLiteral("127.0.0.1:8080 file 1/2 net.img uploading 0%"));
        QCOMPARE(lines[9], QStringLiteral("127.0.0.1:8080 file 1/2 net.img uploading 90%"));
        QCOMPARE(lines[10], QStringLiteral("127.0.0.1:8080 completed, NOT verified"));
        QVERIFY(!written.contains('\x1b'));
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
        QCOMPARE(f.readAll(), QByteArray("Authorization: Basic ******** ******** ********\n"));
    }
};

QTEST_GUILESS_MAIN(TestFleetOutput)
#include "tst_fleetoutput.moc"
