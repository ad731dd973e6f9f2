// talvo-recognize: the speech recogniser command line that Talvo runs when no other recogniser is installed.
//
//   talvo-recognize -m MODEL [-otxt] [--no-timestamps] [-of BASE] [--language LANG] [-f] AUDIO.wav ...
//
// It takes the same arguments as the recogniser Talvo prefers and writes the text of each audio file to
// BASE.txt (AUDIO.wav.txt without -of) when -otxt is given, and to standard output. MODEL must exist, as
// Talvo's speech model; the decoding itself uses PocketSphinx's US English model. --jsgf FILE restricts
// the decoder to a grammar.
//
// Exit status: 0 success; 2 bad arguments or an unreadable audio file; 3 model or decoder failure;
// 4 the text file cannot be written.
#include "SpeechSpan.h"
#include "WavReader.h"

#include <pocketsphinx.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Options
{
    std::string model;
    std::string outputBase;
    std::string language = "auto";
    std::string grammar;
    bool writeText = false;
    std::vector<std::string> inputs;
};

void usage(std::FILE* to)
{
    std::fprintf(to,
                 "usage: talvo-recognize -m MODEL [-otxt] [--no-timestamps] [-of BASE] [--language LANG]\n"
                 "                       [--jsgf GRAMMAR] [-f] AUDIO.wav ...\n");
}

int fail(int status, const std::string& message)
{
    std::fprintf(stderr, "error: %s\n", message.c_str());
    return status;
}

bool isEnglish(const std::string& language)
{
    return language == "auto" || language == "en" || language == "english";
}

class Decoder
{
public:
    bool open(const std::string& grammar)
    {
        const std::string dir = TALVO_RECOGNIZE_MODEL_DIR;
        const std::string hmm = dir + "/en-us";
        const std::string lm = dir + "/en-us.lm.bin";
        const std::string dict = dir + "/cmudict-en-us.dict";
        m_config = grammar.empty()
                       ? cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(),
                                     "-dict", dict.c_str(), "-logfn", "/dev/null", nullptr)
                       : cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-jsgf", grammar.c_str(),
                                     "-dict", dict.c_str(), "-logfn", "/dev/null", nullptr);
        if (!m_config)
            return false;
        m_decoder = ps_init(m_config);
        return m_decoder != nullptr;
    }

    ~Decoder()
    {
        if (m_decoder)
            ps_free(m_decoder);
        if (m_config)
            cmd_ln_free_r(m_config);
    }

    std::string decode(std::span<const int16_t> samples)
    {
        if (samples.empty())
            return {};
        constexpr size_t chunk = 1600; // 0.1 s
        ps_start_utt(m_decoder);
        for (size_t at = 0; at < samples.size(); at += chunk)
            ps_process_raw(m_decoder, samples.data() + at, std::min(chunk, samples.size() - at), FALSE,
                           FALSE);
        ps_end_utt(m_decoder);
        int32 score = 0;
        const char* hypothesis = ps_get_hyp(m_decoder, &score);
        return hypothesis ? hypothesis : "";
    }

private:
    cmd_ln_t* m_config = nullptr;
    ps_decoder_t* m_decoder = nullptr;
};

} // namespace

int main(int argc, char* argv[])
{
    Options options;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= argc)
                return false;
            into = argv[++i];
            return true;
        };
        if (optionsEnded || arg.empty() || arg.front() != '-') {
            options.inputs.emplace_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "-m" || arg == "--model") {
            if (!value(options.model))
                return fail(2, "-m needs a model file");
        } else if (arg == "-f" || arg == "--file") {
            std::string input;
            if (!value(input))
                return fail(2, "-f needs an audio file");
            options.inputs.push_back(input);
        } else if (arg == "-of" || arg == "--output-file") {
            if (!value(options.outputBase))
                return fail(2, "-of needs an output path");
        } else if (arg == "-l" || arg == "--language") {
            if (!value(options.language))
                return fail(2, "--language needs a language");
        } else if (arg == "--jsgf") {
            if (!value(options.grammar))
                return fail(2, "--jsgf needs a grammar file");
        } else if (arg == "-otxt" || arg == "--output-txt") {
            options.writeText = true;
        } else if (arg == "-nt" || arg == "--no-timestamps") {
            // Text is always written without timestamps.
        } else if (arg == "-h" || arg == "--help") {
            usage(stdout);
            return 0;
        } else {
            usage(stderr);
            return fail(2, "unknown argument: " + std::string(arg));
        }
    }

    if (options.model.empty()) {
        usage(stderr);
        return fail(2, "no model file given (-m)");
    }
    std::error_code error;
    if (!std::filesystem::is_regular_file(options.model, error))
        return fail(3, "model file not found: '" + options.model + "'");
    if (options.inputs.empty()) {
        usage(stderr);
        return fail(2, "no audio file given");
    }
    if (options.inputs.size() > 1 && !options.outputBase.empty())
        return fail(2, "-of takes one audio file");
    if (!isEnglish(options.language))
        std::fprintf(stderr,
                     "warning: the built-in recogniser knows English only; '%s' is decoded as English\n",
                     options.language.c_str());

    // Every file is read before the decoder loads, so a bad file is reported at once.
    std::vector<std::pair<std::string, std::vector<int16_t>>> audio;
    for (const std::string& input : options.inputs) {
        auto samples = readWav16k(input);
        if (samples) {
            audio.emplace_back(input, std::move(*samples));
            continue;
        }
        // Without an output file to write this is a model check: the decoder loading is what counts.
        if (options.writeText)
            return fail(2, "cannot read audio file '" + input + "': " + samples.error());
        std::fprintf(stderr, "warning: skipping '%s': %s\n", input.c_str(), samples.error().c_str());
    }

    Decoder decoder;
    if (!decoder.open(options.grammar))
        return fail(3, "the speech decoder could not be set up");

    for (const auto& [input, samples] : audio) {
        const SpeechSpan speech = findSpeechSpan(samples);
        const std::string text = decoder.decode(
            std::span<const int16_t>(samples).subspan(speech.begin, speech.end - speech.begin));
        std::printf("%s\n", text.c_str());
        if (options.writeText) {
            const std::string path = (options.outputBase.empty() ? input : options.outputBase) + ".txt";
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << text << '\n';
            out.close();
            if (!out)
                return fail(4, "cannot write '" + path + "'");
        }
    }
    return 0;
}
