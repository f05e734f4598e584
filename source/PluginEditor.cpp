#include "PluginEditor.h"

#include "BinaryData.h"

#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

//==============================================================================
namespace korvane
{
std::function<juce::StringArray()> preferredLanguagesOverride;
std::function<void(const juce::URL&)> openHomePageOverride;

juce::String languageTagFromLocale(const juce::String& posixLocale)
{
    // "ja_JP.UTF-8" and "sr_RS@latin" name a language and a region; drop the rest.
    return posixLocale.upToFirstOccurrenceOf(".", false, false)
        .upToFirstOccurrenceOf("@", false, false)
        .trim()
        .replaceCharacter('_', '-');
}

juce::StringArray preferredLanguages()
{
    if (preferredLanguagesOverride)
        return preferredLanguagesOverride();

    const auto languageList = juce::SystemStats::getEnvironmentVariable("LANGUAGE", {});
    const auto first = languageList.upToFirstOccurrenceOf(":", false, false).trim();

    if (first.isNotEmpty())
        return {languageTagFromLocale(first)};

    for (auto* variable : {"LC_ALL", "LC_MESSAGES", "LANG"})
    {
        const auto value = juce::SystemStats::getEnvironmentVariable(variable, {}).trim();

        if (value.isNotEmpty())
            return {languageTagFromLocale(value)};
    }

    return {};
}

juce::String typefaceForLanguage(const juce::String& languageTag, const juce::StringArray& installedFamilies)
{
    struct Choice
    {
        const char* prefix;
        const char* typeface;
        std::initializer_list<const char*> substitutes; // installed faces with the same glyphs
    };

    static const Choice choices[] = {
        {"zh", "PingFang SC", {"Noto Sans CJK SC", "Droid Sans Fallback", "WenQuanYi Zen Hei"}},
        {"ja",
         "Arial Unicode MS",
         {"IPAGothic", "IPAexGothic", "TakaoGothic", "VL Gothic", "Droid Sans Fallback"}},
    };

    for (const auto& choice : choices)
    {
        if (!languageTag.startsWith(choice.prefix))
            continue;

        if (installedFamilies.contains(choice.typeface))
            return choice.typeface;

        for (auto* substitute : choice.substitutes)
            if (installedFamilies.contains(substitute))
                return substitute;

        return choice.typeface;
    }

    return {};
}

Endpoints& endpoints()
{
    static Endpoints configured{juce::URL(KORVANE_UPDATE_ENDPOINT), juce::URL(KORVANE_HOME_PAGE)};
    return configured;
}
} // namespace korvane

//==============================================================================
namespace
{
bool isOn(const juce::AudioParameterBool* parameter)
{
    return parameter != nullptr && parameter->get();
}

juce::Image image(const char* data, int size)
{
    return korvane::embeddedImage(data, size);
}

// Asks the server once whether a newer release exists. Only the status code counts.
void checkForUpdate(korvane::UpdateCheck& check, const juce::URL& endpoint)
{
    const auto url = endpoint.withParameter("v", JucePlugin_VersionString);
    juce::StringPairArray responseHeaders;
    int statusCode = 0;
    const auto options = juce::URL::InputStreamOptions(juce::URL::ParameterHandling::inPostData)
                             .withConnectionTimeoutMs(3000)
                             .withResponseHeaders(&responseHeaders)
                             .withStatusCode(&statusCode);

    if (auto stream = url.createInputStream(options))
        check.newerRelease = statusCode == 202;

    check.finished = true;
}

// Update checks may outlive their editors by up to the time-out. Their threads are joined
// when they have finished, and at the latest when the module is unloaded, so that no thread
// runs code of an unloaded module and the message thread never waits for a server.
class UpdateCheckThreads
{
public:
    ~UpdateCheckThreads()
    {
        for (auto& running : threads)
            running.thread.join();
    }

    void start(std::shared_ptr<korvane::UpdateCheck> check, juce::URL endpoint)
    {
        joinFinished();
        std::thread thread([check, endpoint] { checkForUpdate(*check, endpoint); });
        threads.push_back({std::move(check), std::move(thread)});
    }

private:
    void joinFinished()
    {
        for (auto it = threads.begin(); it != threads.end();)
        {
            if (it->check->finished)
            {
                it->thread.join();
                it = threads.erase(it);
            }
            else
            {
                ++it;
            }
        }
    }

    struct Running
    {
        std::shared_ptr<korvane::UpdateCheck> check;
        std::thread thread;
    };

    std::vector<Running> threads; // touched on the message thread only
};

UpdateCheckThreads& updateCheckThreads()
{
    static UpdateCheckThreads threads;
    return threads;
}

struct AboutTexts
{
    juce::String title, text;
    juce::String promptTitle, promptMessage, yes, no;
};

AboutTexts aboutTexts(bool japanese)
{
    const juce::String product = "Korvane";
    const juce::String version = JucePlugin_VersionString;
    const juce::String notice =
        "This program is free software under the GNU General Public License, version 3 or "
        "later, and comes with ABSOLUTELY NO WARRANTY. Copyright (C) 2026 VRELK-AUDIO.";

    auto credits = [&](const juce::String& sound, const juce::String& ui, const juce::String& development,
                       const juce::String& distribute)
    {
        return "Version:" + version + "\n\n" + sound + " : VRELK-AUDIO Sound Team\n" + ui +
               " : VRELK-AUDIO Design Team\n" + development + " : VRELK-AUDIO Engineering\n" + distribute +
               " : VRELK-AUDIO\n\n" + notice;
    };

    if (japanese)
        return {product + juce::String::fromUTF8("について"),
                credits(juce::String::fromUTF8("サウンドデザイン"), juce::String::fromUTF8("UIデザイン"),
                        juce::String::fromUTF8("開発"), juce::String::fromUTF8("販売")),
                juce::String::fromUTF8("新しいバージョンの") + product +
                    juce::String::fromUTF8("がリリースされています"),
                juce::String::fromUTF8("Webサイトから新しいバージョンを入手しますか？ "),
                juce::String::fromUTF8("はい"),
                juce::String::fromUTF8("いいえ")};

    return {"About " + product,
            credits("Sound design", "UI Design", "Development", "Distribute"),
            "New " + product + " is released",
            "Do you want to get the new version ? ",
            "Yes, open the webpage",
            "No, check later"};
}

void openHomePage()
{
    const auto& homePage = korvane::endpoints().homePage;

    if (korvane::openHomePageOverride)
        korvane::openHomePageOverride(homePage);
    else
        homePage.launchInDefaultBrowser();
}

void chooseDefaultTypeface()
{
    const auto language = korvane::preferredLanguages()[0];

    // Listing the installed faces scans the font folders: only for a language that names a face.
    if (korvane::typefaceForLanguage(language, {}).isEmpty())
        return;

    const auto typeface = korvane::typefaceForLanguage(language, juce::Font::findAllTypefaceNames());
    juce::Desktop::getInstance().getDefaultLookAndFeel().setDefaultSansSerifTypefaceName(typeface);
}
} // namespace

//==============================================================================
KorvaneAudioProcessorEditor::KorvaneAudioProcessorEditor(KorvaneAudioProcessor& p)
    : AudioProcessorEditor(p), audioProcessor(p)
{
    chooseDefaultTypeface();
    bindParameters();

    const auto transparent = image(BinaryData::temp5, BinaryData::temp5Size);

    setUpImageButton(inputHoldResetButton, transparent);
    inputPeakHold = -100.0;

    setUpImageButton(grHoldResetButton, transparent);
    gainReductionHold = 0.0;

    setUpImageButton(logoButton, image(BinaryData::temp13, BinaryData::temp13Size));

    // The badge carries the logo only because an image button draws nothing without an image.
    setUpImageButton(notificationButton, image(BinaryData::temp13, BinaryData::temp13Size));
    notificationLookAndFeel = std::make_unique<CustomLookAndFeel_NoticationBtn>();
    notificationButton.setLookAndFeel(notificationLookAndFeel.get());
    notificationButton.setVisible(false);

    addAndMakeVisible(unitButton);
    unitButton.setMouseCursor(juce::MouseCursor::PointingHandCursor);
    unitButton.addListener(this);

    setSize(400, 756);
    updateDisplayValues(); // so that a paint before the first tick shows the real values
    startTimer(50);
    startUpdateCheck();
}

KorvaneAudioProcessorEditor::~KorvaneAudioProcessorEditor()
{
    for (juce::Component* control : std::initializer_list<juce::Component*>{
             &enableButton, &grHoldResetButton, &inputHoldResetButton, &ascButton, &unitButton, &logoButton,
             &monitorButton, &notificationButton, &tpButton, &mainSlider, &softnessSlider, &outputSlider})
        control->setLookAndFeel(nullptr);
}

void KorvaneAudioProcessorEditor::setUpImageButton(juce::ImageButton& button, const juce::Image& picture)
{
    addAndMakeVisible(button);
    button.setMouseCursor(juce::MouseCursor::PointingHandCursor);
    button.setToggleState(true, juce::dontSendNotification);
    button.addListener(this);
    // One image for every state, at natural size, and the whole rectangle takes clicks.
    button.setImages(false, false, true, picture, 1.0f, juce::Colours::transparentBlack, picture, 1.0f,
                     juce::Colours::transparentBlack, picture, 1.0f, juce::Colours::transparentBlack, 0.0f);
}

void KorvaneAudioProcessorEditor::bindParameters()
{
    // Each control is bound through its component name, which is its parameter's name.
    const std::pair<const char*, juce::ToggleButton*> switches[] = {{"dbEnable", &enableButton},
                                                                    {"dbASC", &ascButton},
                                                                    {"dbMonitor", &monitorButton},
                                                                    {"dbTP", &tpButton}};
    const std::pair<const char*, juce::Slider*> sliders[] = {
        {"dbMain", &mainSlider}, {"dbSoftness", &softnessSlider}, {"dbOutput", &outputSlider}};

    auto find = [](const auto& table, const juce::String& id)
    {
        for (const auto& [controlId, control] : table)
            if (id == controlId)
                return control;

        return decltype(table[0].second){};
    };

    auto reportUnknown = [](const juce::String& id)
    {
        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, "ParamError",
                                               "paramID : " + id);
    };

    const auto parameters = audioProcessor.getParameters();

    for (auto* parameter : parameters)
    {
        if (auto* toggle = dynamic_cast<juce::AudioParameterBool*>(parameter))
        {
            if (auto* button = find(switches, toggle->getParameterID()))
                bindSwitch(*button, *toggle);
            else
                reportUnknown(toggle->getParameterID());
        }
        else if (auto* value = dynamic_cast<juce::AudioParameterFloat*>(parameter))
        {
            if (auto* slider = find(sliders, value->getParameterID()))
                bindSlider(*slider, *value);
            else
                reportUnknown(value->getParameterID());
        }
    }
}

void KorvaneAudioProcessorEditor::bindSwitch(juce::ToggleButton& button, juce::AudioParameterBool& parameter)
{
    button.setName(parameter.getName(100));
    addAndMakeVisible(button);
    button.setToggleState(true, juce::dontSendNotification);
    button.setMouseCursor(juce::MouseCursor::PointingHandCursor);
    button.addListener(this);

    if (&button == &enableButton)
        button.setLookAndFeel((enableLookAndFeel = std::make_unique<CustomLookAndFeel_EnableBtn>()).get());
    else if (&button == &ascButton)
        button.setLookAndFeel((ascLookAndFeel = std::make_unique<CustomLookAndFeel_MonitorBtn>()).get());
    else if (&button == &monitorButton)
        button.setLookAndFeel((monitorLookAndFeel = std::make_unique<CustomLookAndFeel_MonitorBtn>()).get());
    else
        button.setLookAndFeel((tpLookAndFeel = std::make_unique<CustomLookAndFeel_TPBtn>()).get());
}

void KorvaneAudioProcessorEditor::bindSlider(juce::Slider& slider, juce::AudioParameterFloat& parameter)
{
    const bool fader = &slider == &mainSlider;

    slider.setName(parameter.getName(100));
    addAndMakeVisible(slider);
    slider.setSliderStyle(fader ? juce::Slider::LinearVertical : juce::Slider::RotaryHorizontalVerticalDrag);
    slider.addListener(this);
    slider.setRange(0.0, 1.0, 0.001);
    slider.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);

    // Knobs reset on a double-click or an Alt+click; the output knob to 0 dB, not its default.
    if (!fader)
        slider.setDoubleClickReturnValue(true, &slider == &softnessSlider ? 0.0 : 1.0,
                                         juce::ModifierKeys::altModifier);

    slider.setSliderSnapsToMousePosition(false);
    slider.setMouseDragSensitivity(800);

    if (fader)
        slider.setLookAndFeel(
            (mainSliderLookAndFeel = std::make_unique<CustomLookAndFeel_MainSlider>()).get());
    else if (&slider == &softnessSlider)
        slider.setLookAndFeel(
            (softnessLookAndFeel = std::make_unique<CustomLookAndFeel_RotarySlider>()).get());
    else
        slider.setLookAndFeel((outputLookAndFeel = std::make_unique<CustomLookAndFeel_RotarySlider>()).get());
}

void KorvaneAudioProcessorEditor::resized()
{
    const auto enable = image(BinaryData::temp8, BinaryData::temp8Size);
    const auto thumb = image(BinaryData::temp16, BinaryData::temp16Size);
    const auto logo = image(BinaryData::temp13, BinaryData::temp13Size);
    const auto pushSwitch = image(BinaryData::temp4, BinaryData::temp4Size);
    const auto truePeak = image(BinaryData::temp17, BinaryData::temp17Size);

    enableButton.setBounds(15, 10, enable.getWidth(), enable.getHeight() / 2);
    mainSlider.setBounds(25, 60, thumb.getWidth(), 420);
    softnessSlider.setBounds(93, 490, 70, 70);
    outputSlider.setBounds(237, 490, 70, 70);
    ascButton.setBounds(55, 480, pushSwitch.getWidth(), pushSwitch.getHeight() / 2);
    monitorButton.setBounds(315, 480, pushSwitch.getWidth(), pushSwitch.getHeight() / 2);
    tpButton.setBounds(162, 570, truePeak.getWidth(), truePeak.getHeight() / 2);
    inputHoldResetButton.setBounds(262, 658, 96, 40);
    grHoldResetButton.setBounds(262, 710, 96, 40);
    logoButton.setBounds(200, 8, logo.getWidth(), logo.getHeight());
    notificationButton.setBounds(370, 6, 24, 24);
    unitButton.setBounds(78, 12, 93, 41);
}

//==============================================================================
void KorvaneAudioProcessorEditor::paint(juce::Graphics& g)
{
    g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);

    const auto background = image(BinaryData::temp2, BinaryData::temp2Size);
    g.drawImage(background, 0, 0, 400, 756, 0, 0, background.getWidth(), background.getHeight());

    if (audioProcessor.isDecibel)
        g.drawImageAt(image(BinaryData::temp3, BinaryData::temp3Size), 78, 12);

    setNumberDisplay(g, 72, 17, false, 5, mainDisplayValue);
    setNumberDisplay(g, 110, 609, true, 3, softnessDisplayValue);

    if (!isOn(audioProcessor.dbMonitor))
    {
        setNumberDisplay(g, 210, 609, false, 5, outputDisplayValue);
        outputSlider.setEnabled(true);
    }
    else
    {
        // In monitor mode the output trim does nothing, so its knob rests.
        outputSlider.setEnabled(false);
        g.drawImageAt(image(BinaryData::temp14, BinaryData::temp14Size), 231, 607);
    }

    drawMeter(g, image(BinaryData::temp12, BinaryData::temp12Size), audioProcessor.inputLEDs, 50, 677);

    if (inputPeakHold > -holdLimit)
        setNumberDisplay(g, 257, 660, false, 5, inputPeakHold);
    else
        g.drawImageAt(image(BinaryData::temp11, BinaryData::temp11Size), 277, 660);

    drawMeter(g, image(BinaryData::temp10, BinaryData::temp10Size), audioProcessor.grLEDs, 50, 728);
    setNumberDisplay(g, 277, 714, false, 4, gainReductionHold);
}

void KorvaneAudioProcessorEditor::drawMeter(juce::Graphics& g, const juce::Image& bar, int litLEDs, int x,
                                            int y)
{
    // The lit bar lies exactly over the unlit one of the background; draw its leftmost LEDs.
    const int ledWidth = bar.getWidth() / 8;
    const int width = litLEDs * ledWidth;

    if (width > 0)
        g.drawImage(bar, x, y, width, bar.getHeight(), 0, 0, width, bar.getHeight());
}

void KorvaneAudioProcessorEditor::setNumberDisplay(juce::Graphics& g, int x, int y, bool isInteger,
                                                   int numCells, double value)
{
    const auto glyphs = image(BinaryData::temp15, BinaryData::temp15Size);
    const int cellWidth = glyphs.getWidth();

    char text[10] = {};
    const int limit = juce::jlimit(1, (int)sizeof(text), numCells + 1);

    if (isInteger)
        std::snprintf(text, (size_t)limit, "%d", (int)value);
    else
        std::snprintf(text, (size_t)limit, "%.1f", value);

    const int length = juce::jmax(1, (int)std::strlen(text));
    const int pointAdvance = image(BinaryData::temp7, BinaryData::temp7Size).getWidth() - 4;
    int pen = x + (numCells - length) * cellWidth;

    drawNum(g, pen, y, text[0]);

    for (int i = 1; i < length; ++i)
    {
        pen += text[i - 1] == '.' ? pointAdvance : cellWidth;
        drawNum(g, pen, y, text[i]);
    }
}

void KorvaneAudioProcessorEditor::drawNum(juce::Graphics& g, int x, int y, char character)
{
    if (character == '.')
    {
        g.drawImageAt(image(BinaryData::temp7, BinaryData::temp7Size), x - 2, y);
        return;
    }

    const auto glyphs = image(BinaryData::temp15, BinaryData::temp15Size);
    const int cellHeight = glyphs.getHeight() / 11;
    const int cell = character == '-' ? 10 : (character >= '0' && character <= '9' ? character - '0' : 0);
    g.drawImage(glyphs, x, y, glyphs.getWidth(), cellHeight, 0, cell * cellHeight, glyphs.getWidth(),
                cellHeight);
}

//==============================================================================
void KorvaneAudioProcessorEditor::updateDisplayValues()
{
    const float main = audioProcessor.dbMain->get();
    mainDisplayValue = (double)(main * (audioProcessor.isDecibel ? 18.0f : 100.0f));
    softnessDisplayValue = (double)(audioProcessor.dbSoftness->get() * 100.0f);
    outputDisplayValue = (double)(audioProcessor.dbOutput->get() * 20.0f - 20.0f);
}

void KorvaneAudioProcessorEditor::timerCallback()
{
    enableButton.setToggleState(isOn(audioProcessor.dbEnable), juce::dontSendNotification);
    mainSlider.setValue((double)audioProcessor.dbMain->get(), juce::dontSendNotification);
    softnessSlider.setValue((double)audioProcessor.dbSoftness->get(), juce::dontSendNotification);
    outputSlider.setValue((double)audioProcessor.dbOutput->get(), juce::dontSendNotification);
    updateDisplayValues();
    ascButton.setToggleState(isOn(audioProcessor.dbASC), juce::dontSendNotification);
    monitorButton.setToggleState(isOn(audioProcessor.dbMonitor), juce::dontSendNotification);
    tpButton.setToggleState(isOn(audioProcessor.dbTP), juce::dontSendNotification);

    // Holds only rise; a level that stays this low counts as no signal. A NaN changes nothing.
    const double level = audioProcessor.inputLevelDb;

    if (level > inputPeakHold)
        inputPeakHold = level;

    if (inputPeakHold > holdLimit)
        inputPeakHold = holdLimit;
    else if (inputPeakHold < -holdLimit)
        inputPeakHold = -100.0;

    gainReductionHold =
        std::min(holdLimit, std::max(gainReductionHold, audioProcessor.gainReductionDb.load()));

    if (updateCheck != nullptr && updateCheck->newerRelease)
        updateAvailable = true;

    if (isShowing())
    {
        notificationButton.setVisible(updateAvailable);
        repaint();
    }
}

//==============================================================================
template <typename Parameter> Parameter* KorvaneAudioProcessorEditor::parameterNamed(const juce::String& name)
{
    // The first parameter of that name decides; one of another type gives none.
    for (auto* parameter : audioProcessor.getParameters())
        if (parameter->getName(100) == name)
            return dynamic_cast<Parameter*>(parameter);

    return nullptr;
}

juce::AudioParameterFloat* KorvaneAudioProcessorEditor::getParameterForSlider(juce::Slider* slider)
{
    return parameterNamed<juce::AudioParameterFloat>(slider->getName());
}

void KorvaneAudioProcessorEditor::sliderDragStarted(juce::Slider* slider)
{
    if (auto* parameter = getParameterForSlider(slider))
        parameter->beginChangeGesture();
}

void KorvaneAudioProcessorEditor::sliderDragEnded(juce::Slider* slider)
{
    if (auto* parameter = getParameterForSlider(slider))
        parameter->endChangeGesture();
}

void KorvaneAudioProcessorEditor::sliderValueChanged(juce::Slider* slider)
{
    auto* parameter = getParameterForSlider(slider);
    const bool ours = slider == &mainSlider || slider == &softnessSlider || slider == &outputSlider;

    if (parameter != nullptr && ours)
        *parameter = (float)slider->getValue();
}

void KorvaneAudioProcessorEditor::buttonClicked(juce::Button* button)
{
    if (button == &logoButton || button == &notificationButton)
    {
        showAboutDialog();
        return;
    }

    if (button == &unitButton)
    {
        audioProcessor.isDecibel = !audioProcessor.isDecibel;
        return;
    }

    if (button == &inputHoldResetButton)
    {
        inputPeakHold = -100.0;
        return;
    }

    if (button == &grHoldResetButton)
    {
        gainReductionHold = 0.0;
        return;
    }

    auto* parameter = parameterNamed<juce::AudioParameterBool>(button->getName());
    const bool ours =
        button == &enableButton || button == &ascButton || button == &monitorButton || button == &tpButton;

    if (parameter == nullptr || !ours)
        return;

    const bool state = button->getToggleState();
    parameter->beginChangeGesture();
    *parameter = state;
    parameter->endChangeGesture();
}

//==============================================================================
void KorvaneAudioProcessorEditor::startUpdateCheck()
{
    updateCheck = std::make_shared<korvane::UpdateCheck>();
    updateCheckThreads().start(updateCheck, korvane::endpoints().updateCheck);
}

void KorvaneAudioProcessorEditor::showAboutDialog()
{
    const bool japanese = korvane::preferredLanguages()[0].startsWith("ja");
    const auto texts = aboutTexts(japanese);

    if (!updateAvailable)
    {
        openAboutWindow(texts.title, texts.text);
        return;
    }

    updatePromptWindow = std::make_unique<juce::AlertWindow>(texts.promptTitle, texts.promptMessage,
                                                             juce::MessageBoxIconType::WarningIcon, nullptr);
    updatePromptWindow->addButton(texts.yes, 1);
    updatePromptWindow->addButton(texts.no, 2);

    // The completion step may come after its window was replaced or went with the editor
    // (the framework still ends the modal state then); it only acts for a window that lives.
    juce::Component::SafePointer<KorvaneAudioProcessorEditor> editor(this);
    juce::Component::SafePointer<juce::AlertWindow> prompt(updatePromptWindow.get());
    const auto title = texts.title;
    const auto text = texts.text;
    updatePromptWindow->enterModalState(true,
                                        juce::ModalCallbackFunction::create(
                                            [editor, prompt, title, text](int result)
                                            {
                                                if (editor == nullptr || prompt == nullptr)
                                                    return;

                                                prompt->exitModalState(result);
                                                prompt->setVisible(false);

                                                if (result == 1)
                                                    openHomePage();
                                                else
                                                    editor->openAboutWindow(title, text);
                                            }),
                                        false);
    updatePromptWindow->grabKeyboardFocus();
}

void KorvaneAudioProcessorEditor::openAboutWindow(const juce::String& title, const juce::String& text)
{
    aboutWindow = std::make_unique<juce::AlertWindow>(title, text, juce::MessageBoxIconType::NoIcon, nullptr);
    aboutWindow->addButton("  OK  ", 1);

    juce::Component::SafePointer<juce::AlertWindow> window(aboutWindow.get());
    aboutWindow->enterModalState(true,
                                 juce::ModalCallbackFunction::create(
                                     [window](int result)
                                     {
                                         if (window == nullptr)
                                             return;

                                         window->exitModalState(result);
                                         window->setVisible(false);
                                     }),
                                 false);
    aboutWindow->grabKeyboardFocus();
}
