// English names of Windows language identifiers, by primary language (the low 10 bits) and
// sublanguage (the next 6 bits).
#pragma once

#include "orvaeg/orvaeg.h"

// Holds the constant tables from which language_name in versioninfo.cpp turns a language
// identifier into text. The lookup finds the entry whose primary number matches, and the entry's
// shape then decides how the sublanguage picks a string. For example, 0x0807 splits into primary
// 0x07 and sublanguage 2, which reaches the German list and gives "German (Switzerland)". An
// identifier without a match ends as "Language Neutral". The tables are static, so a source file
// that includes this header gets its own copy, and the strings returned live as long as the
// program.
typedef enum {
	LANG_SHAPE_NONE = 0, // no entry: "Language Neutral"
	LANG_SHAPE_ONE, // sublanguage 1: the language; 0: the language with its country
	LANG_SHAPE_LIST, // indexed by sublanguage; NULL is a hole
	LANG_SHAPE_COUNTRY, // sublanguage 1 only, with its country
} LangShape;

// One row per primary language. The shape says which of the pointers are set: a list row leaves
// both name fields NULL, and the other rows leave list NULL with a length of 0, so read the shape
// before using a pointer.
typedef struct {
	guint16 primary;
	guint8 shape;
	const char *name; // ONE: the language; COUNTRY: the full name
	// Set for LANG_SHAPE_ONE rows only, and returned for sublanguage 0: 0x0006 gives "Danish
	// (Denmark)", while 0x0406 gives plain "Danish".
	const char *with_country;
	// Points to one of the static arrays below; nothing is allocated or freed.
	const char *const *list;
	// Bounds the sublanguage before it is used as an index. The sublanguage has 6 bits and can
	// reach 63, beyond the end of these lists.
	guint8 list_len;
} LangEntry;

// The position in the array is the sublanguage, so entries can't be reordered or removed. The
// first name is repeated so that sublanguages 0 and 1 agree: 0x0001 and 0x0401 both give "Arabic
// (Saudi Arabia)", and 0x0801 gives Iraq at index 2.
static const char *const lang_arabic [] = {
	"Arabic (Saudi Arabia)",
	"Arabic (Saudi Arabia)",
	"Arabic (Iraq)",
	"Arabic (Egypt)",
	"Arabic (Libya)",
	"Arabic (Algeria)",
	"Arabic (Morocco)",
	"Arabic (Tunisia)",
	"Arabic (Oman)",
	"Arabic (Yemen)",
	"Arabic (Syria)",
	"Arabic (Jordan)",
	"Arabic (Lebanon)",
	"Arabic (Kuwait)",
	"Arabic (U.A.E.)",
	"Arabic (Bahrain)",
	"Arabic (Qatar)",
};
// Sublanguage 0 falls to Taiwan, like sublanguage 1, and not to the PRC, which is index 2
// (0x0804).
static const char *const lang_chinese [] = {
	"Chinese (Taiwan)",
	"Chinese (Taiwan)",
	"Chinese (PRC)",
	"Chinese (Hong Kong S.A.R.)",
	"Chinese (Singapore)",
	"Chinese (Macau S.A.R.)",
};
// Six entries, so indexes 0 to 5 are valid; 0x1407 is sublanguage 5, Liechtenstein, and 0x1807
// already falls back to "Language Neutral".
static const char *const lang_german [] = {
	"German (Germany)",
	"German (Germany)",
	"German (Switzerland)",
	"German (Austria)",
	"German (Luxembourg)",
	"German (Liechtenstein)",
};
// The two NULLs fill the unused sublanguages 14 and 15 and keep India at index 16, where 0x4009
// looks for it. Without them the last three names would answer to the wrong identifiers. The
// lookup tests for NULL and treats a hole as no match.
static const char *const lang_english [] = {
	"English (United States)",
	"English (United States)",
	"English (United Kingdom)",
	"English (Australia)",
	"English (Canada)",
	"English (New Zealand)",
	"English (Ireland)",
	"English (South Africa)",
	"English (Jamaica)",
	"English (Caribbean)",
	"English (Belize)",
	"English (Trinidad and Tobago)",
	"English (Zimbabwe)",
	"English (Philippines)",
	NULL,
	NULL,
	"English (India)",
	"English (Malaysia)",
	"English (Singapore)",
};
// Here indexes 0 and 1 differ: 0x000A gives "Spanish (Spain)" and 0x040A gives "Spanish
// (Traditional Sort)". The last index is 21, reached by 0x540A.
static const char *const lang_spanish [] = {
	"Spanish (Spain)",
	"Spanish (Traditional Sort)",
	"Spanish (Mexico)",
	"Spanish (International Sort)",
	"Spanish (Guatemala)",
	"Spanish (Costa Rica)",
	"Spanish (Panama)",
	"Spanish (Dominican Republic)",
	"Spanish (Venezuela)",
	"Spanish (Colombia)",
	"Spanish (Peru)",
	"Spanish (Argentina)",
	"Spanish (Ecuador)",
	"Spanish (Chile)",
	"Spanish (Uruguay)",
	"Spanish (Paraguay)",
	"Spanish (Bolivia)",
	"Spanish (El Salvador)",
	"Spanish (Honduras)",
	"Spanish (Nicaragua)",
	"Spanish (Puerto Rico)",
	"Spanish (United States)",
};
// 0x0C0C has sublanguage 3 and gives "French (Canada)".
static const char *const lang_french [] = {
	"French (France)",
	"French (France)",
	"French (Belgium)",
	"French (Canada)",
	"French (Switzerland)",
	"French (Luxembourg)",
	"French (Monaco)",
};

// The argument has to be the array itself, because the element count comes from its size and a
// pointer would give a wrong one. The cast to guint8 limits a list to 255 entries.
#define LIST(p, l) \
	{ \
		p, LANG_SHAPE_LIST, NULL, NULL, l, (guint8) G_N_ELEMENTS (l) \
	}
// Builds the longer name by joining adjacent string literals, so both arguments must be literals,
// not variables: "Greek" and "Greece" become "Greek (Greece)". The part in brackets may also be a
// script or variant, as in "Norwegian (Bokmal)".
#define ONE(p, n, c) \
	{ \
		p, LANG_SHAPE_ONE, n, n " (" c ")", NULL, 0 \
	}
// The name is given complete with its country, since this shape has a single string and answers
// sublanguage 1 alone; 0x0483 gives "Corsican (France)", while 0x0083 is neutral.
#define CTRY(p, n) \
	{ \
		p, LANG_SHAPE_COUNTRY, n, NULL, NULL, 0 \
	}

// Sorted by primary language.
static const LangEntry lang_entries [] = {
	LIST (0x01, lang_arabic),
	ONE (0x02, "Bulgarian", "Bulgaria"),
	ONE (0x03, "Catalan", "Spain"),
	LIST (0x04, lang_chinese),
	ONE (0x05, "Czech", "Czech Republic"),
	ONE (0x06, "Danish", "Denmark"),
	LIST (0x07, lang_german),
	ONE (0x08, "Greek", "Greece"),
	LIST (0x09, lang_english),
	LIST (0x0a, lang_spanish),
	ONE (0x0b, "Finnish", "Finland"),
	LIST (0x0c, lang_french),
	ONE (0x0d, "Hebrew", "Israel"),
	ONE (0x0e, "Hungarian", "Hungary"),
	ONE (0x0f, "Icelandic", "Iceland"),
	ONE (0x10, "Italian", "Italy"),
	ONE (0x11, "Japanese", "Japan"),
	ONE (0x12, "Korean", "Korea"),
	ONE (0x13, "Dutch", "Netherlands"),
	ONE (0x14, "Norwegian", "Bokmal"),
	ONE (0x15, "Polish", "Poland"),
	ONE (0x16, "Portuguese", "Brazil"),
	ONE (0x17, "Romansh", "Switzerland"),
	ONE (0x18, "Romanian", "Romania"),
	ONE (0x19, "Russian", "Russia"),
	ONE (0x1a, "Croatian", "Croatia"),
	ONE (0x1b, "Slovak", "Slovakia"),
	ONE (0x1c, "Albanian", "Albania"),
	ONE (0x1d, "Swedish", "Sweden"),
	ONE (0x1e, "Thai", "Thailand"),
	ONE (0x1f, "Turkish", "Turkey"),
	ONE (0x20, "Urdu", "Islamic Republic of Pakistan"),
	ONE (0x21, "Indonesian", "Indonesia"),
	ONE (0x22, "Ukrainian", "Ukraine"),
	ONE (0x23, "Belarusian", "Belarus"),
	ONE (0x24, "Slovenian", "Slovenia"),
	ONE (0x25, "Estonian", "Estonia"),
	ONE (0x26, "Latvian", "Latvia"),
	ONE (0x27, "Lithuanian", "Lithuania"),
	ONE (0x28, "Tajik", "Tajikistan"),
	ONE (0x29, "Persian", "Iran"),
	ONE (0x2a, "Vietnamese", "Vietnam"),
	ONE (0x2b, "Armenian", "Armenia"),
	ONE (0x2c, "Azeri", "Latin, Azerbaijan"),
	ONE (0x2d, "Basque", "Basque"),
	ONE (0x2e, "Upper Sorbian", "Germany"),
	ONE (0x2f, "Macedonian", "Former Yugoslav Republic of Macedonia"),
	ONE (0x32, "Setswana", "South Africa"),
	ONE (0x34, "isiXhosa", "South Africa"),
	ONE (0x35, "isiZulu", "South Africa"),
	ONE (0x36, "Afrikaans", "South Africa"),
	ONE (0x37, "Georgian", "Georgia"),
	ONE (0x38, "Faroese", "Faroe Islands"),
	ONE (0x39, "Hindi", "India"),
	ONE (0x3a, "Maltese", "Malta"),
	ONE (0x3b, "Sami", "Northern, Norway"),
	ONE (0x3c, "Irish", "Ireland"),
	ONE (0x3e, "Malay", "Malaysia"),
	ONE (0x3f, "Kazakh", "Kazakhstan"),
	ONE (0x40, "Kyrgyz", "Kyrgyzstan"),
	ONE (0x41, "Kiswahili", "Kenya"),
	ONE (0x42, "Turkmen", "Turkmenistan"),
	ONE (0x43, "Uzbek", "Latin, Uzbekistan"),
	ONE (0x44, "Tatar", "Russia"),
	ONE (0x45, "Bengali", "India"),
	ONE (0x46, "Punjabi", "India"),
	ONE (0x47, "Gujarati", "India"),
	ONE (0x48, "Oriya", "India"),
	ONE (0x49, "Tamil", "India"),
	ONE (0x4a, "Telugu", "India"),
	ONE (0x4b, "Kannada", "India"),
	ONE (0x4c, "Malayalam", "India"),
	ONE (0x4d, "Assamese", "India"),
	ONE (0x4e, "Marathi", "India"),
	ONE (0x4f, "Sanskrit", "India"),
	ONE (0x50, "Mongolian", "Cyrillic, Mongolia"),
	ONE (0x51, "Tibetan", "PRC"),
	ONE (0x52, "Welsh", "United Kingdom"),
	ONE (0x53, "Khmer", "Cambodia"),
	ONE (0x54, "Lao", "Lao P.D.R."),
	ONE (0x56, "Galician", "Galician"),
	ONE (0x57, "Konkani", "India"),
	ONE (0x58, "Manipuri", "India"),
	ONE (0x59, "Sindhi", "India"),
	ONE (0x5a, "Syriac", "Syria"),
	ONE (0x5b, "Sinhala", "Sri Lanka"),
	ONE (0x5c, "Cherokee", "United States"),
	ONE (0x5d, "Inuktitut", "Syllabics, Canada"),
	ONE (0x5e, "Amharic", "Ethiopia"),
	ONE (0x5f, "Tamazight", "Latin, Algeria"),
	ONE (0x60, "Kashmiri", "Arabic"),
	ONE (0x61, "Nepali", "Nepal"),
	ONE (0x62, "Frisian", "Netherlands"),
	ONE (0x63, "Pashto", "Afghanistan"),
	ONE (0x64, "Filipino", "Philippines"),
	ONE (0x65, "Divehi", "Maldives"),
	ONE (0x68, "Hausa", "Latin, Nigeria"),
	ONE (0x6a, "Yoruba", "Nigeria"),
	ONE (0x6b, "Quechua", "Bolivia"),
	ONE (0x6c, "Sesotho sa Leboa", "South Africa"),
	ONE (0x6d, "Bashkir", "Russia"),
	ONE (0x6e, "Luxembourgish", "Luxembourg"),
	ONE (0x6f, "Greenlandic", "Greenland"),
	ONE (0x70, "Igbo", "Nigeria"),
	ONE (0x73, "Tigrinya", "Ethiopia"),
	ONE (0x78, "Yi", "PRC"),
	ONE (0x7a, "Mapudungun", "Chile"),
	ONE (0x7c, "Mohawk", "Mohawk"),
	ONE (0x7e, "Breton", "France"),
	ONE (0x80, "Uyghur", "PRC"),
	ONE (0x81, "Maori", "New Zealand"),
	ONE (0x82, "Occitan", "France"),
	CTRY (0x83, "Corsican (France)"),
	CTRY (0x84, "Alsatian (France)"),
	CTRY (0x85, "Yakut (Russia)"),
	CTRY (0x86, "K'iche (Guatemala)"),
	CTRY (0x87, "Kinyarwanda (Rwanda)"),
	CTRY (0x88, "Wolof (Senegal)"),
	CTRY (0x8c, "Dari (Afghanistan)"),
};

#undef LIST
#undef ONE
#undef CTRY
