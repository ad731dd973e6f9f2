/*
 * Checks the local-model settings page against a fake service that records each request as a
 * string and leaves the answer to the test, so the state between request and answer can be
 * examined too. A test usually prepares the stored defaults and the fake's model list, calls
 * show() to build the page from them, then clicks, answers and publishes. Results are read from
 * three places: the page's widgets, the recorded calls and the stored defaults. The page keeps
 * references to the service and the defaults, so it has to be destroyed before them.
 */
#include "FakeLocalModelService.h"
#include "LogCapture.h"
#include "Screenshots.h"
#include "TestServices.h"
#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "settings/LLMSettingsView.h"
#include "settings/LocalModelTestPanel.h"
#include "settings/ToggleRow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QtTest>

// The local-model settings over a model service that the test answers by hand.
class LLMSettingsViewTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<FakeLocalModelService> service;
    std::unique_ptr<LLMSettingsView> view;

    // Builds the page only when called, not in init(), so that a test can first store the defaults
    // and models the page is to find when it opens.
    void show()
    {
        view = std::make_unique<LLMSettingsView>(*service, *defaults);
        view->resize(700, 900);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    }

    // Runs pending events before reading, so that queued changes to the row of chips have taken
    // effect.
    QStringList chipNames()
    {
        QCoreApplication::processEvents();
        QStringList names;
        for (QPushButton* chip : view->modelChips())
            names << chip->text();
        return names;
    }

    // Found by object name among the page's descendants; null while no question is open.
    QMessageBox* deleteAlert() { return view->findChild<QMessageBox*>(QStringLiteral("deleteModelAlert")); }

    // Waits for the deletion question, checks its wording, clicks the button with the matching
    // text and waits until the alert is gone from the page's children, not merely hidden. This
    // relies on the page opening the alert without blocking: the click that raises the question
    // must return before this can be called.
    void answerAlert(bool confirm)
    {
        QMessageBox* alert = nullptr;
        // The assignment is part of the polled condition, so the alert is looked up again on each
        // try and the pointer is set once this passes.
        QTRY_VERIFY((alert = deleteAlert()) && alert->isVisible());
        // Return answers "Cancel": the destructive button is not the default.
        QCOMPARE(alert->defaultButton()->text(), QStringLiteral("Cancel"));
        // Titled with the program's name, as Talvo's other questions are; the question is its first line.
        QCOMPARE(alert->windowTitle(), QGuiApplication::applicationDisplayName());
        QCOMPARE(alert->text(), QStringLiteral("Delete Model"));
        for (QAbstractButton* button : alert->buttons()) {
            if (button->text() == (confirm ? QStringLiteral("Delete") : QStringLiteral("Cancel")))
                button->click();
        }
        QTRY_VERIFY(!deleteAlert());
    }

private Q_SLOTS:
    void init()
    {
        // currentTestFunction() does not include the data row, so the rows of one data-driven test
        // ask for the same directory name.
        defaults = std::make_unique<UserDefaults>(
            TestServices::scratchDir(QStringLiteral("llmsettings-") + QTest::currentTestFunction()) +
            QStringLiteral("/defaults.conf"));
        service = std::make_unique<FakeLocalModelService>();
    }

    void cleanup()
    {
        // The page goes first because it refers to the service. The defaults live on until the
        // next init() replaces them.
        view.reset();
        service.reset();
    }

    void freshDefaultsShowLocalModelsOff()
    {
        // Absent means off, as the server manager reads it: the page never says "Enabled" with no server.
        show();
        QCOMPARE(view->statusLabel()->text(), QStringLiteral("Disabled"));
        QVERIFY(!view->enableSwitch()->isChecked());
        QVERIFY(view->disabledNote()->isVisible());
        QVERIFY(!view->downloadButton()->isEnabled());
        QVERIFY(!view->preferSwitch()->isVisible());
        QVERIFY(service->calls.isEmpty()); // nothing to refresh while off
        // has() and not get(): an absent value also reads as off, so only has() shows that opening
        // the page wrote nothing.
        QVERIFY(!defaults->has(DefaultsKeys::localLLMEnabled));
    }

    // One switch for the preference, a size beside every model offered, and no texts about features that
    // are not there.
    void thePageOffersWhatExists()
    {
        defaults->set(DefaultsKeys::localLLMEnabled, true);
        // "NAME" is the heading of the listing and not a model. The page must leave it out of its
        // chips and its picker, which is why the lists in these tests carry it.
        service->models = {"NAME", "llama3.2:latest"};
        show();
        int preferSwitches = 0;
        // Counted over all toggles on the page, since the preferSwitch() accessor returns one
        // switch and could not reveal a second.
        for (ToggleSwitch* toggle : view->findChildren<ToggleSwitch*>()) {
            if (toggle->accessibleName().contains(QStringLiteral("by default"), Qt::CaseInsensitive))
                ++preferSwitches;
        }
        QCOMPARE(preferSwitches, 1);
        for (QLabel* label : view->findChildren<QLabel*>()) {
            QVERIFY2(!label->text().contains(QStringLiteral("hybrid"), Qt::CaseInsensitive),
                     qPrintable(label->text()));
            QVERIFY2(!label->text().contains(QStringLiteral("Coming soon"), Qt::CaseInsensitive),
                     qPrintable(label->text()));
        }
        // The unit must stand at the very end with its bracket: a label ending in "4.1 GB)"
        // passes, one that ends with the bare name does not.
        for (const auto& model : LLMSettingsView::availableModels()) {
            QCheckBox* box = view->modelCheckBox(model.id);
            QVERIFY(box->text().endsWith(QStringLiteral(" GB)")) ||
                    box->text().endsWith(QStringLiteral(" MB)")));
        }
        // What is installed is not offered again.
        QVERIFY(!view->modelCheckBox(QStringLiteral("llama3.2:latest"))->isEnabled());
        QVERIFY(view->modelCheckBox(QStringLiteral("mistral:7b"))->isEnabled());
    }

    // Each row is an offered id, the installed names, and whether the id counts as installed. A
    // missing tag means "latest" on either side: an offered "llava" matches an installed
    // "llava:latest", and an offered "llama3.2:latest" matches an installed "llama3.2".
    void aModelWithoutATagIsItsLatest_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QStringList>("downloaded");
        QTest::addColumn<bool>("found");
        QTest::newRow("same name") << "mistral:7b" << QStringList{"mistral:7b"} << true;
        QTest::newRow("no tag offered, latest here") << "llava" << QStringList{"llava:latest"} << true;
        QTest::newRow("latest offered, no tag here") << "llama3.2:latest" << QStringList{"llama3.2"} << true;
        // Both are llava, but the tags "13b" and "latest" differ, so the part before the colon is
        // not enough.
        QTest::newRow("another size") << "llava:13b" << QStringList{"llava:latest"} << false;
        // Comparing only the beginnings would accept this row, as both names start with
        // "llama3.2". The part before the colon has to be equal as a whole.
        QTest::newRow("a longer name") << "llama3.2" << QStringList{"llama3.2-vision:latest"} << false;
    }

    void aModelWithoutATagIsItsLatest()
    {
        QFETCH(QString, id);
        QFETCH(QStringList, downloaded);
        QFETCH(bool, found);
        QCOMPARE(LLMSettingsView::isDownloaded(id, downloaded), found);
    }

    void storedValuesShowTheDefaultModel()
    {
        defaults->set(DefaultsKeys::localLLMEnabled, true);
        defaults->set(DefaultsKeys::preferLocalLLM, true);
        defaults->set(DefaultsKeys::defaultLocalLLMModel, QStringLiteral("mistral:7b"));
        service->models = {"NAME", "llama3.2:latest", "mistral:7b"};
        show();
        // Opening the page with models already enabled asks for the list once. No "start" is
        // recorded: that request belongs to the switch being turned on.
        QCOMPARE(service->calls, QStringList{"refresh"});
        QCOMPARE(view->statusLabel()->text(), QStringLiteral("Enabled"));
        QVERIFY(view->preferSwitch()->isChecked());
        QVERIFY(view->defaultModelPicker()->isVisible());
        // Three entries in the list give two choices, because the heading is dropped.
        QCOMPARE(view->defaultModelPicker()->count(), 2);
        QCOMPARE(view->defaultModelPicker()->currentText(), QStringLiteral("mistral:7b"));
        QCOMPARE(chipNames(), (QStringList{"llama3.2:latest", "mistral:7b"}));
        QVERIFY(!view->disabledNote()->isVisible());
    }

    void switchingOnStartsTheServerWithoutBlocking()
    {
        show();
        QTest::mouseClick(view->enableSwitch(), Qt::LeftButton);
        QVERIFY(defaults->get(DefaultsKeys::localLLMEnabled));
        // Only the start is requested so far; the refresh has to wait until the start is answered.
        QCOMPARE(service->calls, QStringList{"start"});
        // The start is under way and the page is live meanwhile.
        QVERIFY(view->isStartingServer());
        service->answer(std::unexpected(
            Error{QStringLiteral("LLMError"), 3, QStringLiteral("The server did not start")}));
        // A failure also ends the starting state, otherwise the page would go on showing a start
        // that is over.
        QVERIFY(!view->isStartingServer());
        QVERIFY(view->serverError()->contains(QStringLiteral("The server did not start")));
        QVERIFY(defaults->get(DefaultsKeys::localLLMEnabled)); // the setting stays on
        // The list is asked for after a failed start as well.
        QCOMPARE(service->calls.last(), QStringLiteral("refresh"));
    }

    // What a switch-on leads to is the service's to follow, also once this page is gone: the page tells it,
    // and shows what it then stores.
    void switchingOnIsHandedToTheService()
    {
        show();
        QTest::mouseClick(view->enableSwitch(), Qt::LeftButton);
        // The fake counts switch-ons separately from its recorded calls, so the handover can be
        // checked by itself.
        QCOMPARE(service->switchOns, 1);
        QVERIFY(!defaults->has(DefaultsKeys::preferLocalLLM)); // nothing chosen by the page itself
        service->answer(true);
        service->publishModels({"NAME", "llama3.2:latest"});
        // Neither the successful start nor the arriving list makes the page store a preference.
        QVERIFY(!defaults->has(DefaultsKeys::preferLocalLLM));
        // The test now plays the service's part, and the open page has to follow the stored
        // values. The model is stored before the preference: a page that prefers local models and
        // finds no default picks the first listed one itself, which would hide who wrote the name.
        defaults->set(DefaultsKeys::defaultLocalLLMModel, QStringLiteral("llama3.2:latest"));
        defaults->set(DefaultsKeys::preferLocalLLM, true);
        QVERIFY(view->preferSwitch()->isChecked());
        QVERIFY(view->defaultModelPicker()->isVisible());
        QCOMPARE(view->defaultModelPicker()->currentText(), QStringLiteral("llama3.2:latest"));
        // Switching off is not a switch-on.
        QTest::mouseClick(view->enableSwitch(), Qt::LeftButton);
        QCOMPARE(service->switchOns, 1);
    }

    void switchingOffStopsTheServerAndPreference()
    {
        defaults->set(DefaultsKeys::localLLMEnabled, true);
        defaults->set(DefaultsKeys::preferLocalLLM, true);
        service->models = {"NAME", "llama3.2:latest"};
        show();
        // The switch is already on from the stored setting, so this click turns it off.
        QTest::mouseClick(view->enableSwitch(), Qt::LeftButton);
        QVERIFY(service->calls.contains(QStringLiteral("stop")));
        // The preference goes with the switch, so no stored wish for a local model is left while
        // local models are off.
        QVERIFY(!defaults->get(DefaultsKeys::preferLocalLLM));
        QVERIFY(view->disabledNote()->isVisible());
        // A tick alone must not enable the download: the button also depends on local models being
        // switched on.
        view->modelCheckBox(QStringLiteral("mistral:7b"))->setChecked(true);
        QVERIFY(!view->downloadButton()->isEnabled());
        QCOMPARE(chipNames(), QStringList{"llama3.2:latest"}); // the list stays while published
    }

    void preferringLocalPicksTheFirstListedModel()
    {
        defaults->set(DefaultsKeys::localLLMEnabled, true);
        service->models = {"NAME", "llama3.2:latest", "mistral:7b"};
        show();
        // Created after show(), so the message found below comes from the click and not from
        // opening the page.
        LogCapture log;
        QTest::mouseClick(view->preferSwitch(), Qt::LeftButton);
        QCOMPARE(defaults->get(DefaultsKeys::defaultLocalLLMModel), QStringLiteral("llama3.2:latest"));
        QVERIFY(log.contains(QStringLiteral("Set default local LLM model to: llama3.2:latest")));
        // An emptied default is filled again while the row is shown.
        defaults->set(DefaultsKeys::defaultLocalLLMModel, QString());
        // No events are processed between the two lines, so the page has to fill the default from
        // within set() itself.
        QCOMPARE(defaults->get(DefaultsKeys::defaultLocalLLMModel), QStringLiteral("llama3.2:latest"));
    }

    void onlyTheHeaderWordCountsAsNoModels()
    {
        defaults->set(DefaultsKeys::localLLMEnabled, true);
        service->models = {"NAME"};
        show();
        QTest::mouseClick(view->preferSwitch(), Qt::LeftButton);
        // Taking the first entry of the list unchecked would store the heading "NAME" as the
        // default model.
        QVERIFY(!defaults->has(DefaultsKeys::defaultLocalLLMModel));
        QVERIFY(chipNames().isEmpty());
        QVERIFY(!view->defaultModelPicker()->isVisible());
    }

    void chipSelectsAndSetsAnEmptyDefaultOnlyWhenPreferred_data()
    {
        QTest::addColumn<bool>("prefer");
        QTest::newRow("cloud by default") << false;
        QTest::newRow("local by default") << true;
    }

    void chipSelectsAndSetsAnEmptyDefaultOnlyWhenPreferred()
    {
        QFETCH(bool, prefer);
        defaults->set(DefaultsKeys::localLLMEnabled, true);
        defaults->set(DefaultsKeys::preferLocalLLM, prefer);
        service->models = {"NAME", "llama3.2:latest", "mistral:7b"};
        show();
        QVERIFY(!view->selectedModelLabel()->isVisible());
        // Index 1 is mistral:7b, since the heading gets no chip. It is deliberately not the first
        // model: a default of llama3.2:latest would mean that something other than this click had
        // filled it.
        QTest::mouseClick(view->modelChips()[1], Qt::LeftButton);
        QCOMPARE(view->selectedDownloadedModel(), std::optional<QString>(QStringLiteral("mistral:7b")));
        QVERIFY(view->selectedModelLabel()->isVisible());
        QCOMPARE(view->selectedModelLabel()->text(), QStringLiteral("Selected model: mistral:7b"));
        QVERIFY(view->testPanel()->isVisible());
        // Selecting a chip always changes the page's own selection, but the stored default follows
        // only when local models are preferred. Otherwise it still reads as empty.
        QCOMPARE(defaults->get(DefaultsKeys::defaultLocalLLMModel),
                 prefer ? QStringLiteral("mistral:7b") : QString());
    }

    // Models that do not fit beside each other on a narrow page are reached: the row shows a scroll bar of
    // its own under the chips, and a wheel turn over it moves it sideways. Models that fit show no bar.
    void theRowOfModelsScrollsSidewaysWhenItDoesNotFit_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("scrolls");
        QTest::newRow("narrow page") << 380 << true;
        QTest::newRow("wide page") << 1200 << false;
    }

    void theRowOfModelsScrollsSidewaysWhenItDoesNotFit()
    {
        QFETCH(int, width);
        QFETCH(bool, scrolls);
        defaults->set(DefaultsKeys::localLLMEnabled, true);
        service->models = {"NAME", "llama3.2:latest", "mistral:7b", "qwen2.5-coder:7b", "gemma2:9b"};
        show();
        // Tall enough for the whole page at that width, as the settings pane's scroll area makes it.
        view->resize(width, 1400);
        // The strip is the scroll area around the chips. Its viewport is the visible part, without
        // the scroll bar.
        QScrollArea* strip = view->downloadedStrip();
        QVERIFY(strip);
        QPushButton* last = view->deleteButton(QStringLiteral("gemma2:9b"));
        QVERIFY(last);
        // The delete button of the last model stands for the right end of the row. Mapping it to
        // the viewport takes the scroll position into account, and it must lie inside completely,
        // not just touch the edge.
        const auto lastInView = [&] {
            const QRect shown(last->mapTo(strip->viewport(), QPoint(0, 0)), last->size());
            return strip->viewport()->rect().contains(shown);
        };
        QScrollBar* bar = strip->horizontalScrollBar();
        // Polled, because the bar can appear or go away only once the new size has been laid out.
        QTRY_COMPARE(bar->isVisible(), scrolls);
        QCOMPARE(lastInView(), !scrolls);
        // The chips keep their whole row above the bar.
        QTRY_VERIFY(strip->viewport()->height() >= 36);
        if (!scrolls)
            return;
        // Limited to 40 turns, so that a row that does not move fails the checks below instead of
        // looping for ever.
        for (int turn = 0; turn < 40 && !lastInView(); ++turn) {
            const QPoint at = strip->viewport()->rect().center();
            // The angle of -120 is one ordinary wheel step down, with no horizontal part and no
            // pixel distance. The strip itself has to turn it into a sideways move.
            QWheelEvent wheel(at, strip->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(strip->viewport(), &wheel);
        }
        QVERIFY(bar->value() > 0);
        QVERIFY(lastInView());
        // Layout requests still waiting are carried out before the picture is taken.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QVERIFY(Screenshots::save(view.get(), QStringLiteral("settings"),
                                  QStringLiteral("llm-models-narrow-light")));
        if (Screenshots::wanted()) {
            view->setPalette(Screenshots::schemePalette(true));
            // A palette change reaches the widgets and repaints them through events, so these run
            // before the dark picture.
            QCoreApplication::processEvents();
            QVERIFY(Screenshots::save(view.get(), QStringLiteral("settings"),
                                      QStringLiteral("llm-models-narrow-dark")));
        }
    }

    // Made narrow, the row of models makes room for its scroll bar in the same layout pass: what lies below
    // it is neither covered by the bar nor moved by a second pass.
    void theRowOfModelsMakesRoomForItsBarAtOnce()
    {
        defaults->set(DefaultsKeys::localLLMEnabled, true);
        service->models = {"NAME", "llama3.2:latest", "mistral:7b", "qwen2.5-coder:7b", "gemma2:9b"};
        QWidget host;
        host.resize(1200, 1400);
        // The page is a child of the host here, not a window, so setGeometry() reaches it with no
        // window manager in between. Declared after the host, it is also destroyed first and takes
        // itself out of the host's children.
        LLMSettingsView page(*service, *defaults, &host);
        page.setGeometry(0, 0, 1200, 1400);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QCoreApplication::processEvents();
        QScrollArea* strip = page.downloadedStrip();
        QVERIFY(!strip->horizontalScrollBar()->isVisible());
        QLayout* column = strip->parentWidget()->layout();
        QWidget* below = nullptr;
        // Looks for the next visible widget under the strip. Spacers and nested layouts have no
        // widget() and are passed over, as are hidden widgets, whose geometry the layout does not
        // keep up to date.
        for (int i = column->indexOf(strip) + 1; i < column->count() && !below; ++i) {
            if (QWidget* widget = column->itemAt(i)->widget(); widget && widget->isVisible())
                below = widget;
        }
        QVERIFY(below);
        page.setGeometry(0, 0, 380, 1400); // lays the page out at once
        // Read before any event runs, so the first pass must already be right. The row takes 40
        // pixels and the bar its own height: with a bar of 14 pixels the strip would be 54 high.
        QCOMPARE(strip->height(), 40 + strip->horizontalScrollBar()->sizeHint().height());
        // QRect::bottom() is the last row inside the rectangle: a strip at y 100 with height 54
        // ends at 153, so a widget directly beneath it at 154 passes.
        QVERIFY(below->y() > strip->geometry().bottom());
        const QRect laidOut = below->geometry();
        // Forces the pass that a late layout request would cause. If the strip only now made room
        // for its bar, the widget below would move and the comparison would fail.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
        QCOMPARE(below->geometry(), laidOut);
        QVERIFY(strip->horizontalScrollBar()->isVisible());
    }

    void downloadShowsLiveProgressAndEndsInTheList()
    {
        defaults->set(DefaultsKeys::localLLMEnabled, true);
        show();
        QCheckBox* llama = view->modelCheckBox(QStringLiteral("llama3.2:latest"));
        QVERIFY(!view->downloadButton()->isEnabled());
        llama->setChecked(true);
        QVERIFY(view->downloadButton()->isEnabled());
        QTest::mouseClick(view->downloadButton(), Qt::LeftButton);
        // The request is recorded at once, but the fake leaves it unanswered, which keeps the page
        // in the middle of its run for the next checks.
        QCOMPARE(service->calls.last(), QStringLiteral("download llama3.2:latest"));
        // Refused again while the run goes on, before the downloader reports anything.
        QVERIFY(!view->downloadButton()->isEnabled());
        QVERIFY(!llama->isEnabled());

        service->publishProgress(QStringLiteral("llama3.2:latest"), 0.42, true);
        QProgressBar* bar = view->progressBar(QStringLiteral("llama3.2:latest"));
        QVERIFY(bar->isVisible());
        // The page turns the published fraction into thousandths: 0.42 becomes 420.
        QCOMPARE(bar->value(), 420);

        // The end comes in steps: after the last progress and the answer the page asks for the
        // list, and the chip appears when that list is published.
        service->publishProgress(QStringLiteral("llama3.2:latest"), 1.0, false);
        service->answer(true);
        QCOMPARE(service->calls.last(), QStringLiteral("refresh"));
        service->publishModels({"NAME", "llama3.2:latest"});
        QCOMPARE(chipNames(), QStringList{"llama3.2:latest"});
        // Downloaded now, so no longer offered: its tick goes and nothing is left to download.
        QVERIFY(!llama->isChecked());
        QVERIFY(!llama->isEnabled());
        QVERIFY(!view->downloadButton()->isEnabled());
        QVERIFY(!view->downloadError());
    }

    // A download can fail in two ways. A plain false gives no reason, so the page fills in
    // "Unknown error"; an error brings its own message, which is shown after the model's name.
    void failedDownloadStopsTheRun_data()
    {
        QTest::addColumn<bool>("asError");
        QTest::addColumn<QString>("message");
        QTest::newRow("false") << false << QStringLiteral("Failed to download mistral:7b: Unknown error");
        QTest::newRow("error") << true << QStringLiteral("Failed to download mistral:7b: No network");
    }

    void failedDownloadStopsTheRun()
    {
        QFETCH(bool, asError);
        QFETCH(QString, message);
        defaults->set(DefaultsKeys::localLLMEnabled, true);
        show();
        // Ticked against the table's order, so a run that followed the order of ticking would
        // begin with llava and fail the check below.
        view->modelCheckBox(QStringLiteral("llava"))->setChecked(true);
        view->modelCheckBox(QStringLiteral("mistral:7b"))->setChecked(true);
        view->downloadSelectedModels();
        // Table order: Mistral comes before LLaVA.
        QCOMPARE(service->calls.last(), QStringLiteral("download mistral:7b"));
        if (asError)
            service->answer(
                std::unexpected(Error{QStringLiteral("LLMError"), 6, QStringLiteral("No network")}));
        else
            service->answer(false);
        QCOMPARE(view->downloadError(), std::optional(message));
        QVERIFY(view->errorLabel()->isVisible());
        // The first failure ends the whole run: llava was ticked too but is never requested.
        QVERIFY(!service->calls.contains(QStringLiteral("download llava")));
        // Both ticks survive, that of the failed model included, so the selection is still there
        // for another try.
        QCOMPARE(view->selectedModels(), (QStringList{"mistral:7b", "llava"}));
    }

    void deletionAsksFirstAndRefreshesTheList_data()
    {
        QTest::addColumn<int>("outcome"); // 0 cancelled, 1 deleted, 2 refused, 3 failed
        QTest::addColumn<QString>("error");
        // The error text is compared only for outcomes 2 and 3, so the first two rows leave it
        // empty. A refusal names the model, while a failure carries the service's own message.
        QTest::newRow("cancel") << 0 << QString();
        QTest::newRow("deleted") << 1 << QString();
        QTest::newRow("refused") << 2 << QStringLiteral("Failed to delete model mistral:7b");
        QTest::newRow("failed") << 3 << QStringLiteral("Error deleting model: The server is not running");
    }

    void deletionAsksFirstAndRefreshesTheList()
    {
        QFETCH(int, outcome);
        QFETCH(QString, error);
        defaults->set(DefaultsKeys::localLLMEnabled, true);
        defaults->set(DefaultsKeys::defaultLocalLLMModel, QStringLiteral("mistral:7b"));
        service->models = {"NAME", "llama3.2:latest", "mistral:7b"};
        show();
        // Selected beforehand, so that a successful deletion has a selection to clear.
        view->selectDownloadedModel(QStringLiteral("mistral:7b"));
        // Drops the "refresh" from opening the page; what is recorded from here on comes from the
        // deletion.
        service->calls.clear();
        QTest::mouseClick(view->deleteButton(QStringLiteral("mistral:7b")), Qt::LeftButton);
        answerAlert(outcome != 0);
        if (outcome == 0) {
            // After "Cancel" the service must not have been asked for anything.
            QVERIFY(service->calls.isEmpty());
            return;
        }
        QCOMPARE(service->calls, QStringList{"delete mistral:7b"});
        QCoreApplication::processEvents();
        // The button is looked up again for each check and no pointer is kept, since the row of
        // chips may have been rebuilt in between.
        QVERIFY(!view->deleteButton(QStringLiteral("mistral:7b"))->isEnabled()); // busy meanwhile
        if (outcome == 1)
            service->answer(true);
        else if (outcome == 2)
            service->answer(false);
        else
            service->answer(std::unexpected(
                Error{QStringLiteral("LLMError"), 3, QStringLiteral("The server is not running")}));
        QCoreApplication::processEvents();
        if (outcome != 1) {
            QCOMPARE(view->downloadError(), std::optional(error));
            // After a refusal or a failure the model is still there, so its button must work
            // again.
            QVERIFY(view->deleteButton(QStringLiteral("mistral:7b"))->isEnabled());
            return;
        }
        // The selection is cleared by the successful answer itself, before a new list has arrived.
        QVERIFY(!view->selectedDownloadedModel());
        QCOMPARE(service->calls.last(), QStringLiteral("refresh"));
        // The deleted model was the default: the next list gives a new one instead of a dangling name.
        service->publishModels({"NAME", "llama3.2:latest"});
        // No local preference is stored in this test, so replacing a deleted default does not
        // depend on it, unlike filling an empty default by clicking a chip.
        QCOMPARE(defaults->get(DefaultsKeys::defaultLocalLLMModel), QStringLiteral("llama3.2:latest"));
    }

    void testRunShowsTheAnswerAndStopEndsIt()
    {
        defaults->set(DefaultsKeys::localLLMEnabled, true);
        service->models = {"NAME", "llama3.2:latest"};
        show();
        view->selectDownloadedModel(QStringLiteral("llama3.2:latest"));
        LocalModelTestPanel* panel = view->testPanel();
        // Cleared explicitly, so the check for an empty prompt does not depend on what the field
        // holds at first.
        panel->promptField()->clear();
        QTest::mouseClick(panel->runButton(), Qt::LeftButton);
        QVERIFY(!panel->isRunningInference()); // an empty prompt does nothing
        // A single space counts as a prompt: the text is neither trimmed before the check nor on
        // its way to the service.
        QTest::keyClicks(panel->promptField(), QStringLiteral(" "));
        QTest::mouseClick(panel->runButton(), Qt::LeftButton);
        QVERIFY(panel->isRunningInference());
        QCOMPARE(service->runPromptText, QStringLiteral(" "));
        QCOMPARE(panel->response(), QStringLiteral("Running inference..."));
        QCOMPARE(panel->runButton()->text(), QStringLiteral("Running..."));
        QVERIFY(!panel->runButton()->isEnabled());
        QVERIFY(panel->stopButton()->isVisible());

        service->runOutput(QStringLiteral("Hello world"));
        // The output takes the place of the "Running inference..." text and is not appended to it.
        QCOMPARE(panel->response(), QStringLiteral("Hello world"));

        QTest::mouseClick(panel->stopButton(), Qt::LeftButton);
        QCOMPARE(service->stoppedRuns, 1);
        QVERIFY(!panel->isRunningInference());
        // Stopping keeps the partial answer and adds the note after a blank line.
        QCOMPARE(panel->response(), QStringLiteral("Hello world\n\n[Inference stopped by user]"));
        // What the stopped run still delivers changes nothing.
        service->runOutput(QStringLiteral("Hello world, late"));
        // The fake can still deliver after stop(), so the panel itself has to ignore a run it has
        // ended. Otherwise the late text would overwrite the note.
        service->runDone();
        QCOMPARE(panel->response(), QStringLiteral("Hello world\n\n[Inference stopped by user]"));
        QVERIFY(panel->runButton()->isEnabled());
    }

    void processLogFollowsTheService()
    {
        service->log = QStringLiteral("[ollama] listening");
        show();
        // The text that was there before the page opened is shown too, without waiting for a
        // change signal.
        QCOMPARE(view->processLog()->toPlainText(), QStringLiteral("[ollama] listening"));
        service->log = QStringLiteral("[Download] pulling 42%");
        // The signal carries no text, so the page has to fetch the log from the service again. It
        // does so at once, as no events are processed before the check.
        Q_EMIT service->processLogChanged();
        QCOMPARE(view->processLog()->toPlainText(), QStringLiteral("[Download] pulling 42%"));
    }
};

QTEST_MAIN(LLMSettingsViewTest)
#include "tst_llmsettingsview.moc"
