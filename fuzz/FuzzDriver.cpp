// Runs a fuzz target (a function with libFuzzer's entry point) without libFuzzer: every file of the seed
// corpus first, then a fixed number of deterministic mutations of them. Under the sanitizer build a crash,
// leak or undefined behaviour fails the run. Usage: <target> <corpus folder> [runs]
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>

#include <cstdint>
#include <cstdio>
#include <random>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void run(const QByteArray& input)
{
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.constData()), size_t(input.size()));
}

QByteArray mutate(QByteArray input, const QList<QByteArray>& corpus, std::mt19937& random)
{
    auto pick = [&](qsizetype bound) {
        return bound <= 0 ? 0 : qsizetype(random() % quint64(bound));
    };
    const int steps = 1 + int(random() % 4);
    for (int i = 0; i < steps; ++i) {
        switch (random() % 6) {
        case 0: // flip a bit
            if (!input.isEmpty())
                input[pick(input.size())] = char(input[pick(input.size())] ^ (1 << (random() % 8)));
            break;
        case 1: // truncate
            input.truncate(pick(input.size() + 1));
            break;
        case 2: // insert random bytes
            for (int n = int(random() % 8); n > 0; --n)
                input.insert(pick(input.size() + 1), char(random()));
            break;
        case 3: // duplicate a slice
            if (!input.isEmpty()) {
                const qsizetype from = pick(input.size());
                input.insert(pick(input.size() + 1), input.mid(from, pick(64) + 1));
            }
            break;
        case 4: // splice with another seed
            if (!corpus.isEmpty()) {
                const QByteArray& other = corpus[pick(corpus.size())];
                input = input.left(pick(input.size() + 1)) + other.mid(pick(other.size() + 1));
            }
            break;
        default: // remove a slice
            if (!input.isEmpty())
                input.remove(pick(input.size()), pick(32) + 1);
            break;
        }
    }
    return input;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <corpus folder> [runs]\n", argv[0]);
        return 2;
    }
    QList<QByteArray> corpus;
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            corpus.append(file.readAll());
    }
    if (corpus.isEmpty())
        corpus.append(QByteArray());
    for (const QByteArray& seed : corpus)
        run(seed);
    const long runs = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 3000;
    std::mt19937 random(20261212);
    for (long i = 0; i < runs; ++i)
        run(mutate(corpus[qsizetype(random() % quint64(corpus.size()))], corpus, random));
    std::printf("%lld seeds and %ld mutations ran without a fault\n", static_cast<long long>(corpus.size()),
                runs);
    return 0;
}
