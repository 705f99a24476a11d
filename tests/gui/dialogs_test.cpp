// The About, Add/Edit URL, Options, Connect and File Transfer dialogs: what
// they show, what they return, their checks with their messages, and their
// accessible names.
#include <QAbstractButton>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "browse/accessibility.h"
#include "browse/ctrl_list_view.h"
#include "browse/file_transfer_dlg.h"
#include "platform/message_target.h"
#include "protocols/ftp_client.h"
#include "gui_test.h"
#include "shell/about_dlg.h"
#include "shell/add_url_dlg.h"
#include "shell/connect_dlg.h"
#include "shell/options_dlg.h"

using ferrow::guitest::MessageBoxTextDuring;

namespace {

QPushButton* Button(QDialog& dialog, QDialogButtonBox::StandardButton which) {
  return dialog.findChild<QDialogButtonBox*>()->button(which);
}

// Every widget a person reads or uses, with an empty accessible name.
QStringList Unnamed(QWidget* root) {
  QStringList unnamed;
  for (QWidget* widget : root->findChildren<QWidget*>()) {
    const bool readable = qobject_cast<QLabel*>(widget) || qobject_cast<QLineEdit*>(widget) ||
                          qobject_cast<QAbstractButton*>(widget) || qobject_cast<QAbstractItemView*>(widget);
    if (readable && widget->isVisibleTo(root) && widget->accessibleName().isEmpty())
      unnamed << QString("%1 \"%2\"").arg(widget->metaObject()->className(), widget->objectName());
  }
  return unnamed;
}

}  // namespace

class DialogsTest : public QObject {
  Q_OBJECT

 private slots:
  void optionsChecksEachEditInTurn_data() {
    QTest::addColumn<QString>("maxThreads");
    QTest::addColumn<QString>("perSite");
    QTest::addColumn<QString>("retryTime");
    QTest::addColumn<QString>("message");    // empty: accepted
    QTest::addColumn<QString>("failingEdit");
    const QString integer = "Please enter an integer.";
    QTest::newRow("all within range") << "10" << "3" << "60" << "" << "";
    QTest::newRow("the bounds") << "100" << "1" << "3600" << "" << "";
    QTest::newRow("no pause between retries") << "1" << "100" << "0" << "" << "";
    QTest::newRow("blanks around a number") << " 7 " << "2" << "30" << "" << "";
    QTest::newRow("threads 0") << "0" << "2" << "30" << "Please enter an integer between 1 and 100." << "maxThreads";
    QTest::newRow("threads 101") << "101" << "2" << "30" << "Please enter an integer between 1 and 100."
                                 << "maxThreads";
    QTest::newRow("threads not a number") << "many" << "2" << "30" << integer << "maxThreads";
    QTest::newRow("threads empty") << "" << "2" << "30" << integer << "maxThreads";
    QTest::newRow("threads with a tail") << "12abc" << "2" << "30" << integer << "maxThreads";
    QTest::newRow("threads too large for an int") << "99999999999" << "2" << "30" << integer << "maxThreads";
    QTest::newRow("per site 0") << "5" << "0" << "30" << "Please enter an integer between 1 and 100."
                                << "maxThreadsPerSite";
    QTest::newRow("per site a fraction") << "5" << "1.5" << "30" << integer << "maxThreadsPerSite";
    QTest::newRow("retry negative") << "5" << "2" << "-1" << "Please enter an integer between 0 and 3600."
                                    << "retryTime";
    QTest::newRow("retry above an hour") << "5" << "2" << "3601" << "Please enter an integer between 0 and 3600."
                                         << "retryTime";
    QTest::newRow("first failure wins") << "x" << "0" << "9999" << integer << "maxThreads";
  }
  void optionsChecksEachEditInTurn() {
    QFETCH(QString, maxThreads);
    QFETCH(QString, perSite);
    QFETCH(QString, retryTime);
    QFETCH(QString, message);
    QFETCH(QString, failingEdit);
    COptionsDlg dialog;
    dialog.m_nMaxThreads = 5, dialog.m_nMaxThreadsPerSite = 2, dialog.m_nRetryTime = 30;
    dialog.show();
    dialog.MaxThreadsEdit()->setText(maxThreads);
    dialog.MaxThreadsPerSiteEdit()->setText(perSite);
    dialog.RetryTimeEdit()->setText(retryTime);

    const QString shown = MessageBoxTextDuring([&] { Button(dialog, QDialogButtonBox::Ok)->click(); });
    QCOMPARE(shown, message);
    if (message.isEmpty()) {
      QCOMPARE(dialog.result(), int(QDialog::Accepted));
      QVERIFY(!dialog.isVisible());
      QCOMPARE(dialog.m_nMaxThreads, maxThreads.trimmed().toInt());
      QCOMPARE(dialog.m_nMaxThreadsPerSite, perSite.toInt());
      QCOMPARE(dialog.m_nRetryTime, retryTime.toInt());
    } else {
      QVERIFY(dialog.isVisible());
      QCOMPARE(dialog.focusWidget()->objectName(), failingEdit);
      QCOMPARE(static_cast<QLineEdit*>(dialog.focusWidget())->selectedText(),
               static_cast<QLineEdit*>(dialog.focusWidget())->text());
      // Nothing is taken over from a dialog that did not pass.
      QCOMPARE(dialog.m_nMaxThreads, 5);
      QCOMPARE(dialog.m_nMaxThreadsPerSite, 2);
      QCOMPARE(dialog.m_nRetryTime, 30);
    }
  }

  void optionsShowTheirValuesAndCancelKeepsThem() {
    COptionsDlg dialog;
    dialog.m_nMaxThreads = 7, dialog.m_nMaxThreadsPerSite = 3, dialog.m_nRetryTime = 45;
    dialog.show();
    QCOMPARE(dialog.MaxThreadsEdit()->text(), QString("7"));
    QCOMPARE(dialog.MaxThreadsPerSiteEdit()->text(), QString("3"));
    QCOMPARE(dialog.RetryTimeEdit()->text(), QString("45"));
    dialog.MaxThreadsEdit()->setText("9");
    Button(dialog, QDialogButtonBox::Cancel)->click();
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(dialog.m_nMaxThreads, 7);
  }

  void optionsPassiveBoxShowsTheSettingAndReturnsItsState() {
    for (const bool passive : {false, true}) {
      COptionsDlg dialog;
      dialog.m_bPassive = passive;
      dialog.show();
      QCOMPARE(dialog.PassiveCheck()->isChecked(), passive);
      QCOMPARE(dialog.PassiveCheck()->accessibleName(), QString("Passive FTP transfers"));
      dialog.PassiveCheck()->click();
      Button(dialog, QDialogButtonBox::Ok)->click();
      QCOMPARE(dialog.result(), int(QDialog::Accepted));
      QCOMPARE(dialog.m_bPassive, !passive);
    }
    COptionsDlg cancelled;
    cancelled.show();
    cancelled.PassiveCheck()->click();
    Button(cancelled, QDialogButtonBox::Cancel)->click();
    QCOMPARE(cancelled.m_bPassive, false);
  }

  void optionsShowAndReturnTheEagerChoice() {
    for (const bool eager : {false, true}) {
      COptionsDlg dialog;
      dialog.m_bEager = eager;
      dialog.show();
      QCOMPARE(dialog.EagerCheck()->isChecked(), eager);
      dialog.EagerCheck()->click();
      Button(dialog, QDialogButtonBox::Ok)->click();
      QCOMPARE(dialog.m_bEager, !eager);

      // Cancel keeps what the dialog was given.
      dialog.show();
      dialog.EagerCheck()->click();
      Button(dialog, QDialogButtonBox::Cancel)->click();
      QCOMPARE(dialog.m_bEager, !eager);
    }
  }

  // The rate limit is typed as for curl and wget; 0, none, is the default.
  // Typed keys and a click on OK, as a user does it; text that is no rate
  // is refused with what a rate looks like, and the edit keeps the focus.
  void optionsTakeTheRateLimitAsUsersWriteIt() {
    COptionsDlg dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.LimitRateEdit()->text(), QString("0"));
    QVERIFY(!dialog.LimitRateEdit()->accessibleName().isEmpty());
    dialog.LimitRateEdit()->selectAll();
    QTest::keyClicks(dialog.LimitRateEdit(), "fast");
    const QString shown = MessageBoxTextDuring(
        [&] { QTest::mouseClick(Button(dialog, QDialogButtonBox::Ok), Qt::LeftButton); });
    QVERIFY(shown.startsWith("Please enter a rate in bytes per second, such as 500000, 500K"));
    QCOMPARE(dialog.focusWidget(), dialog.LimitRateEdit());
    QCOMPARE(dialog.m_nLimitRate, 0);
    QTest::keyClicks(dialog.LimitRateEdit(), "2.5M");
    QTest::mouseClick(Button(dialog, QDialogButtonBox::Ok), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.m_nLimitRate, 2621440);

    COptionsDlg shownAgain;
    shownAgain.m_nLimitRate = 512000;
    shownAgain.show();
    QCOMPARE(shownAgain.LimitRateEdit()->text(), QString("512000"));
  }

  // MaxTries: 0 (for ever) is the default; a count is taken, a negative one
  // is refused with the range.
  void optionsShowAndReturnTheTriesAnItemGets() {
    COptionsDlg dialog;
    dialog.show();
    QCOMPARE(dialog.MaxTriesEdit()->text(), QString("0"));
    QVERIFY(!dialog.MaxTriesEdit()->accessibleName().isEmpty());
    dialog.MaxTriesEdit()->setText("-1");
    const QString shown = MessageBoxTextDuring([&] { Button(dialog, QDialogButtonBox::Ok)->click(); });
    QCOMPARE(shown, QStringLiteral("Please enter an integer between 0 and 1000000."));
    QCOMPARE(dialog.focusWidget(), dialog.MaxTriesEdit());
    QCOMPARE(dialog.m_nMaxTries, 0);
    dialog.MaxTriesEdit()->setText("4");
    Button(dialog, QDialogButtonBox::Ok)->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.m_nMaxTries, 4);
  }

  // Segments: one connection per file is the default; what is typed must lie
  // within 1 to 16, and only a value that does is taken.
  void optionsTakeTheConnectionsPerFileAsTyped() {
    COptionsDlg dialog;
    dialog.m_nSegments = 1;
    dialog.show();
    QLineEdit* edit = dialog.SegmentsEdit();
    QCOMPARE(edit->text(), QString("1"));
    QVERIFY(!edit->accessibleName().isEmpty());
    for (const char* refused : {"0", "17"}) {
      edit->selectAll();
      QTest::keyClicks(edit, refused);
      const QString said = MessageBoxTextDuring([&] { Button(dialog, QDialogButtonBox::Ok)->click(); });
      QCOMPARE(said, QStringLiteral("Please enter an integer between 1 and 16."));
      QCOMPARE(dialog.m_nSegments, 1);
    }
    edit->selectAll();
    QTest::keyClicks(edit, "6");
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.m_nSegments, 6);
  }

  void addUrlReturnsTheTextAsEntered() {
    CAddUrlDlg dialog;
    QCOMPARE(dialog.windowTitle(), QString("Add URL"));
    QCOMPARE(CAddUrlDlg(CAddUrlDlg::Purpose::kEdit).windowTitle(), QString("Edit URL"));
    dialog.m_strUrl = "ftp://ftp.example.org/pub/ferrow.tar.gz";
    dialog.show();
    QCOMPARE(dialog.UrlEdit()->text(), dialog.m_strUrl);
    dialog.UrlEdit()->setText("http://u:p%40w@other/a b");
    Button(dialog, QDialogButtonBox::Ok)->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.m_strUrl, QString("http://u:p%40w@other/a b"));

    dialog.show();
    dialog.UrlEdit()->setText("http://other/");
    Button(dialog, QDialogButtonBox::Cancel)->click();
    QCOMPARE(dialog.m_strUrl, QString("http://u:p%40w@other/a b"));
  }

  // What the queue refuses, typed and confirmed with Enter: the dialog says
  // why and stays open with the text, until a good URL is given.
  void addUrlSaysWhyItRefusesAndStaysOpen_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("reason");
    QTest::newRow("port too high") << "ftp://host:99999/f" << "its port 99999 is not a number from 1 to 65535";
    QTest::newRow("port 0") << "ftp://host:0/f" << "its port 0 is not";
    QTest::newRow("other scheme") << "sftp://host/f" << "its scheme sftp:// is not one Ferrow fetches";
    QTest::newRow("no host") << "ftp:///nohost/f" << "it has no host";
    QTest::newRow("not a URL") << "hello world" << "it does not begin with ftp://, ftpes://, ftps://, http:// or https://";
    QTest::newRow("log-in only") << "ftp://u:p@" << "nothing follows its log-in";
    QTest::newRow("bad brackets") << "ftp://[host]/f" << "its host in brackets is not an IPv6 address";
    QTest::newRow("line break") << "ftp://h/a%0D%0ADELE%20b" << "it holds a line break or NUL byte";
    QTest::newRow("nothing") << "" << "it does not begin with";
  }
  void addUrlSaysWhyItRefusesAndStaysOpen() {
    QFETCH(QString, typed);
    QFETCH(QString, reason);
    CAddUrlDlg dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QLineEdit* edit = dialog.UrlEdit();
    edit->setFocus();
    QTest::keyClicks(edit, typed);
    QTest::keyClick(edit, Qt::Key_Return);
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY2(dialog.Problem().contains(reason), qPrintable(dialog.Problem()));
    QCOMPARE(edit->text(), typed);
    auto* problem = dialog.findChild<QLabel*>("problem");
    QVERIFY(problem && problem->isVisible());
    QCOMPARE(problem->accessibleName(), dialog.Problem());

    // Typing again clears the complaint; a good URL closes the dialog.
    edit->selectAll();
    QTest::keyClicks(edit, "ftp://host/f");
    QVERIFY(dialog.Problem().isEmpty());
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.m_strUrl, QString("ftp://host/f"));
  }

  void aboutNamesTheProgramAndItsVersion() {
    CAboutDlg dialog;
    QCOMPARE(dialog.windowTitle(), QString("About Ferrow"));
    QCOMPARE(dialog.findChild<QLabel*>("version")->text(), QString("Ferrow Version " FERROW_VERSION));
    bool hasIcon = false;
    for (QLabel* label : dialog.findChildren<QLabel*>()) hasIcon |= !label->pixmap().isNull();
    QVERIFY(hasIcon);
    QVERIFY(Button(dialog, QDialogButtonBox::Ok)->isDefault());
  }

  void everyControlHasItsVisibleTextAsName() {
    COptionsDlg options;
    QCOMPARE(options.MaxThreadsEdit()->accessibleName(), QString("Max. Threads"));
    QCOMPARE(options.MaxThreadsPerSiteEdit()->accessibleName(), QString("Max. Threads per Site"));
    QCOMPARE(options.RetryTimeEdit()->accessibleName(), QString("Time between retries"));
    QCOMPARE(options.EagerCheck()->accessibleName(), QString("Eager: start transfers as soon as the limits allow"));
    CAddUrlDlg addUrl;
    QCOMPARE(addUrl.UrlEdit()->accessibleName(), QString("URL"));
    CAboutDlg about;
    CConnectDlg connect;
    QCOMPARE(connect.AddressEdit()->accessibleName(), QString("Address"));
    QCOMPARE(connect.PasswordEdit()->accessibleName(), QString("Password"));
    QCOMPARE(connect.AnonymousBox()->accessibleName(), QString("Anonymous"));
    CFileTransferDlg transfer;
    transfer.m_strFileName = "a.iso";
    transfer.m_nTotal = 10;
    transfer.Open();
    SendMessageTo(&transfer, WM_FTP_PROGRESS, 0, 5);
    QCOMPARE(transfer.AbortButton()->accessibleName(), QString("Abort"));
    CCtrlListView pane;
    pane.MakeLogPane("Batch Log");
    QCOMPARE(pane.GetListCtrl().accessibleName(), QString("Batch Log"));
    for (QWidget* root : std::initializer_list<QWidget*>{&options, &addUrl, &about, &connect, &transfer, &pane}) {
      root->show();
      QCOMPARE(Unnamed(root), QStringList());
    }
    QCOMPARE(Button(options, QDialogButtonBox::Cancel)->accessibleName(), QString("Cancel"));
  }

  void connectChecksThePort_data() {
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("message");  // empty: accepted
    const QString range = "Please enter an integer between 1 and 65535.";
    QTest::newRow("the usual port") << "21" << "";
    QTest::newRow("the bounds") << "65535" << "";
    QTest::newRow("port 0") << "0" << range;
    QTest::newRow("above 65535") << "65536" << range;
    QTest::newRow("not a number") << "ftp" << "Please enter an integer.";
  }
  void connectChecksThePort() {
    QFETCH(QString, port);
    QFETCH(QString, message);
    CConnectDlg dialog;
    dialog.m_strAddress = "ftp.example.org";
    dialog.show();
    dialog.PortEdit()->setText(port);
    QCOMPARE(MessageBoxTextDuring([&] { Button(dialog, QDialogButtonBox::Ok)->click(); }), message);
    QCOMPARE(dialog.isVisible(), !message.isEmpty());
    if (message.isEmpty()) QCOMPARE(dialog.m_nPort, port.toInt());
    if (!message.isEmpty()) QCOMPARE(dialog.focusWidget(), static_cast<QWidget*>(dialog.PortEdit()));
  }

  void connectGreysOutTheLoginWhileAnonymous() {
    CConnectDlg dialog;
    QCOMPARE(dialog.windowTitle(), QString("Connect"));
    dialog.m_strAddress = "ftp.example.org";
    dialog.m_nPort = 2121;
    dialog.m_bAnonymous = false;
    dialog.m_strUser = "alice";
    dialog.m_strPassword = "secret";
    dialog.show();
    QCOMPARE(dialog.AddressEdit()->text(), QString("ftp.example.org"));
    QCOMPARE(dialog.PortEdit()->text(), QString("2121"));
    QVERIFY(dialog.UserEdit()->isEnabled() && dialog.PasswordEdit()->isEnabled());
    QCOMPARE(dialog.PasswordEdit()->echoMode(), QLineEdit::Password);
    dialog.AnonymousBox()->click();
    QVERIFY(!dialog.UserEdit()->isEnabled() && !dialog.PasswordEdit()->isEnabled());
    dialog.AnonymousBox()->click();
    QVERIFY(dialog.UserEdit()->isEnabled());
    dialog.AnonymousBox()->click();
    Button(dialog, QDialogButtonBox::Ok)->click();
    QVERIFY(dialog.m_bAnonymous);
    QCOMPARE(dialog.m_strUser, QString("alice"));  // the caller decides what anonymous means
  }

  // The File Transfer dialog's text and bar for a progress message: 64-bit
  // sizes, so files above 4 GiB show the right share.
  void fileTransferShowsProgress_data() {
    QTest::addColumn<quint64>("total");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<qint64>("rate");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("position");
    // Bytes per second in decimal units, as network speeds are given.
    QTest::newRow("four fifths") << quint64(50000000) << qint64(40000000) << qint64(0)
                                 << "40000000 bytes at 0 B/s (80 %)." << 80;
    QTest::newRow("size unknown") << quint64(0) << qint64(1234) << qint64(999) << "1234 bytes at 999 B/s (0 %)."
                                  << 0;
    QTest::newRow("kilobytes") << quint64(4096) << qint64(2048) << qint64(2500)
                               << "2048 bytes at 2.50 kB/s (50 %)." << 50;
    QTest::newRow("megabytes, as the window showed 6855.8 kbps")
        << quint64(89125490) * 100 / 28 << qint64(89125490) << qint64(6855800)
        << "89125490 bytes at 6.86 MB/s (28 %)." << 28;
    QTest::newRow("beyond 4 GiB") << quint64(5) * 1024 * 1024 * 1024 << qint64(4831838208) << qint64(1234567)
                                  << "4831838208 bytes at 1.23 MB/s (90 %)." << 90;
    QTest::newRow("done") << quint64(7) << qint64(7) << qint64(0) << "7 bytes at 0 B/s (100 %)." << 100;
  }
  void fileTransferShowsProgress() {
    QFETCH(quint64, total);
    QFETCH(qint64, bytes);
    QFETCH(qint64, rate);
    QFETCH(QString, text);
    QFETCH(int, position);
    CFileTransferDlg dialog;
    dialog.m_strFileName = "a.iso";
    dialog.m_nTotal = total;
    dialog.Open();
    QCOMPARE(dialog.windowTitle(), QString("Transferring a.iso"));
    QVERIFY(dialog.isVisible() && !dialog.isModal());
    QCOMPARE(SendMessageTo(&dialog, WM_FTP_PROGRESS, WPARAM(rate), LPARAM(bytes)), LRESULT(1));
    QCOMPARE(dialog.GetProgressText(), text);
    QCOMPARE(dialog.GetProgressPosition(), position);
  }

  void fileTransferAbortSetsTheFlag_data() {
    QTest::addColumn<bool>("escape");
    QTest::newRow("Abort") << false;
    QTest::newRow("Escape") << true;
  }
  void fileTransferAbortSetsTheFlag() {
    QFETCH(bool, escape);
    bool abort = false;
    CMutex mutex;
    CFileTransferDlg dialog;
    dialog.m_pbAbort = &abort;
    dialog.m_pAbortMutex = &mutex;
    dialog.Open();
    QVERIFY(dialog.AbortButton()->isDefault());
    if (escape)
      QTest::keyClick(&dialog, Qt::Key_Escape);
    else
      dialog.AbortButton()->click();
    QVERIFY(abort);
    QVERIFY(!dialog.isVisible());
  }

  void accessibleTextDropsMnemonicsAndColon_data() {
    QTest::addColumn<QString>("visible");
    QTest::addColumn<QString>("name");
    QTest::newRow("mnemonic") << "&Go" << "Go";
    QTest::newRow("ampersand kept") << "Save && Quit" << "Save & Quit";
    QTest::newRow("label colon") << "Max. Threads:" << "Max. Threads";
    QTest::newRow("ellipsis kept") << "&Options..." << "Options...";
  }
  void accessibleTextDropsMnemonicsAndColon() {
    QFETCH(QString, visible);
    QFETCH(QString, name);
    QCOMPARE(AccessibleText(visible), name);
  }
};

#include "dialogs_test.moc"
FERROW_GUI_TEST(DialogsTest)
