// The About, Add/Edit URL and Options dialogs: what they show, what they
// return, the Options checks with their messages, and their accessible names.
#include <QAbstractButton>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "browse/accessibility.h"
#include "browse/ctrl_list_view.h"
#include "gui_test.h"
#include "shell/about_dlg.h"
#include "shell/add_url_dlg.h"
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

  void optionsShowAndReturnTheEagerChoice() {
    for (const bool eager : {false, true}) {
      COptionsDlg dialog;
      dialog.m_bEager = eager;
      dialog.show();
      QCOMPARE(dialog.EagerCheckBox()->isChecked(), eager);
      dialog.EagerCheckBox()->click();
      Button(dialog, QDialogButtonBox::Ok)->click();
      QCOMPARE(dialog.m_bEager, !eager);

      // Cancel keeps what the dialog was given.
      dialog.show();
      dialog.EagerCheckBox()->click();
      Button(dialog, QDialogButtonBox::Cancel)->click();
      QCOMPARE(dialog.m_bEager, !eager);
    }
  }

  void addUrlReturnsTheTextAsEntered() {
    CAddUrlDlg dialog;
    QCOMPARE(dialog.windowTitle(), QString("Add/Edit URL"));
    dialog.m_strUrl = "ftp://ftp.example.org/pub/ferrow.tar.gz";
    dialog.show();
    QCOMPARE(dialog.UrlEdit()->text(), dialog.m_strUrl);
    dialog.UrlEdit()->setText("not even a URL");  // the queue decides, not the dialog
    Button(dialog, QDialogButtonBox::Ok)->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.m_strUrl, QString("not even a URL"));

    dialog.show();
    dialog.UrlEdit()->setText("http://other/");
    Button(dialog, QDialogButtonBox::Cancel)->click();
    QCOMPARE(dialog.m_strUrl, QString("not even a URL"));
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
    QCOMPARE(options.EagerCheckBox()->accessibleName(), QString("Eager: start transfers as soon as the limits allow"));
    CAddUrlDlg addUrl;
    QCOMPARE(addUrl.UrlEdit()->accessibleName(), QString("URL"));
    CAboutDlg about;
    CCtrlListView pane;
    pane.MakeLogPane("Batch Log");
    QCOMPARE(pane.GetListCtrl().accessibleName(), QString("Batch Log"));
    for (QWidget* root : std::initializer_list<QWidget*>{&options, &addUrl, &about, &pane}) {
      root->show();
      QCOMPARE(Unnamed(root), QStringList());
    }
    QCOMPARE(Button(options, QDialogButtonBox::Cancel)->accessibleName(), QString("Cancel"));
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
