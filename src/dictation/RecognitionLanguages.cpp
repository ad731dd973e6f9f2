/*
 * Decides whether a language setting may go to the recogniser, by looking it up in a fixed set
 * that holds a code and an English name for each language, with "auto" accepted besides. The set
 * is built on the first call and only read afterwards, so calls from several threads can share it.
 */
#include "dictation/RecognitionLanguages.h"

#include <QSet>

using namespace Qt::StringLiterals;

// The match is exact, with no trimming or change of case: "de" and "german" pass, while "DE",
// "de-AT" and an empty string are refused. A new language needs two entries, or only one of its
// spellings is accepted. Spellings must stay as the recogniser has them, even where they look
// unusual: Javanese is "jw" here, so "jv" is refused. The form of a string is no substitute for
// the lookup, since "haw" and "yue" have three letters and "haitian creole" contains a space.
bool RecognitionLanguages::isAllowed(const QString& language)
{
    // Codes and names as the recogniser's language table spells them.
    static const QSet<QString> known{
        u"en"_s,  u"english"_s,     u"zh"_s, u"chinese"_s,    u"de"_s, u"german"_s,
        u"es"_s,  u"spanish"_s,     u"ru"_s, u"russian"_s,    u"ko"_s, u"korean"_s,
        u"fr"_s,  u"french"_s,      u"ja"_s, u"japanese"_s,   u"pt"_s, u"portuguese"_s,
        u"tr"_s,  u"turkish"_s,     u"pl"_s, u"polish"_s,     u"ca"_s, u"catalan"_s,
        u"nl"_s,  u"dutch"_s,       u"ar"_s, u"arabic"_s,     u"sv"_s, u"swedish"_s,
        u"it"_s,  u"italian"_s,     u"id"_s, u"indonesian"_s, u"hi"_s, u"hindi"_s,
        u"fi"_s,  u"finnish"_s,     u"vi"_s, u"vietnamese"_s, u"he"_s, u"hebrew"_s,
        u"uk"_s,  u"ukrainian"_s,   u"el"_s, u"greek"_s,      u"ms"_s, u"malay"_s,
        u"cs"_s,  u"czech"_s,       u"ro"_s, u"romanian"_s,   u"da"_s, u"danish"_s,
        u"hu"_s,  u"hungarian"_s,   u"ta"_s, u"tamil"_s,      u"no"_s, u"norwegian"_s,
        u"th"_s,  u"thai"_s,        u"ur"_s, u"urdu"_s,       u"hr"_s, u"croatian"_s,
        u"bg"_s,  u"bulgarian"_s,   u"lt"_s, u"lithuanian"_s, u"la"_s, u"latin"_s,
        u"mi"_s,  u"maori"_s,       u"ml"_s, u"malayalam"_s,  u"cy"_s, u"welsh"_s,
        u"sk"_s,  u"slovak"_s,      u"te"_s, u"telugu"_s,     u"fa"_s, u"persian"_s,
        u"lv"_s,  u"latvian"_s,     u"bn"_s, u"bengali"_s,    u"sr"_s, u"serbian"_s,
        u"az"_s,  u"azerbaijani"_s, u"sl"_s, u"slovenian"_s,  u"kn"_s, u"kannada"_s,
        u"et"_s,  u"estonian"_s,    u"mk"_s, u"macedonian"_s, u"br"_s, u"breton"_s,
        u"eu"_s,  u"basque"_s,      u"is"_s, u"icelandic"_s,  u"hy"_s, u"armenian"_s,
        u"ne"_s,  u"nepali"_s,      u"mn"_s, u"mongolian"_s,  u"bs"_s, u"bosnian"_s,
        u"kk"_s,  u"kazakh"_s,      u"sq"_s, u"albanian"_s,   u"sw"_s, u"swahili"_s,
        u"gl"_s,  u"galician"_s,    u"mr"_s, u"marathi"_s,    u"pa"_s, u"punjabi"_s,
        u"si"_s,  u"sinhala"_s,     u"km"_s, u"khmer"_s,      u"sn"_s, u"shona"_s,
        u"yo"_s,  u"yoruba"_s,      u"so"_s, u"somali"_s,     u"af"_s, u"afrikaans"_s,
        u"oc"_s,  u"occitan"_s,     u"ka"_s, u"georgian"_s,   u"be"_s, u"belarusian"_s,
        u"tg"_s,  u"tajik"_s,       u"sd"_s, u"sindhi"_s,     u"gu"_s, u"gujarati"_s,
        u"am"_s,  u"amharic"_s,     u"yi"_s, u"yiddish"_s,    u"lo"_s, u"lao"_s,
        u"uz"_s,  u"uzbek"_s,       u"fo"_s, u"faroese"_s,    u"ht"_s, u"haitian creole"_s,
        u"ps"_s,  u"pashto"_s,      u"tk"_s, u"turkmen"_s,    u"nn"_s, u"nynorsk"_s,
        u"mt"_s,  u"maltese"_s,     u"sa"_s, u"sanskrit"_s,   u"lb"_s, u"luxembourgish"_s,
        u"my"_s,  u"myanmar"_s,     u"bo"_s, u"tibetan"_s,    u"tl"_s, u"tagalog"_s,
        u"mg"_s,  u"malagasy"_s,    u"as"_s, u"assamese"_s,   u"tt"_s, u"tatar"_s,
        u"haw"_s, u"hawaiian"_s,    u"ln"_s, u"lingala"_s,    u"ha"_s, u"hausa"_s,
        u"ba"_s,  u"bashkir"_s,     u"jw"_s, u"javanese"_s,   u"su"_s, u"sundanese"_s,
        u"yue"_s, u"cantonese"_s};
    // "auto" is tested apart because it names no language; keeping it out leaves the set a plain
    // list of code and name pairs.
    return language == u"auto"_s || known.contains(language);
}
