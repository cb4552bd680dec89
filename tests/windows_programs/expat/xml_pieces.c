/* The small pieces of a document: words, references, comments, processing
 * instructions, CDATA sections, entity values. */
#include <string.h>

#include "xml_writer.h"

/* Pairs what is written with what the parser will hand back. The two sizes differ: "&#233;" takes
   six bytes in the document and two in the parsed text. */
typedef struct reference {
    const char* raw;
    uint32_t expanded; /* bytes of UTF-8 it stands for */
} reference;

/* Words in several scripts, none holding '-', ']', '?' or markup, so that
 * they are safe inside comments, CDATA and instructions alike. */
static const char* const WORDS[] = {
    "heap", "chunk", "block",  "arena",  "free",   "list",    "vellum", "parser",   "tree",  "node",
    "the",  "of",    "and",    "a",      "to",     "memory",  "bin",    "coalesce", "page",  "split",
    "élan", "naïve", "Straße", "日本語", "текст",  "𝄞",       "x",      "lorem",    "ipsum", "dolor",
    "sit",  "amet",  "0",      "42",     "3.1416", "ünïcödé", "∑",      "αβγ",      "z",     "data",
};
#define WORD_COUNT (sizeof WORDS / sizeof WORDS[0])

/* Each count is the UTF-8 length of the character, however it is spelt: "&#x4E2D;" and "&#20013;"
   are the same character, so both say 3. A wrong count here would make the expected totals
   disagree with a correct parse. An entry above 1 must end in a non-ASCII character, because
   write_piece reads it that way. */
static const reference REFERENCES[] = {
    {"&amp;", 1},    {"&lt;", 1},      {"&gt;", 1},      {"&quot;", 1}, {"&apos;", 1},
    {"&#65;", 1},    {"&#x41;", 1},    {"&#233;", 2},    {"&#xE9;", 2}, {"&#x4E2D;", 3},
    {"&#20013;", 3}, {"&#x1F600;", 4}, {"&#128512;", 4}, {"&#10;", 1},  {"&#x9;", 1},
};
#define REFERENCE_COUNT (sizeof REFERENCES / sizeof REFERENCES[0])

static const char* const ELEMENT_NAMES[] = {
    "item",   "section", "p",         "data-point", "record",
    "x",      "entry",   "table_row", "a.b",        "élément",
    "名前-x", "node",    "value",     "list",       "head",
    "body",   "span",    "meta",      "field",      "a-rather-long-element-name-that-fills-the-name-pool",
};
#define ELEMENT_NAME_COUNT (sizeof ELEMENT_NAMES / sizeof ELEMENT_NAMES[0])

/* The same stem can be picked twice, and XML forbids repeating an attribute in one tag, so a stem
   alone does not make a distinct name. */
static const char* const ATTRIBUTE_STEMS[] = {
    "id", "class", "name", "href", "lang", "type", "value", "style", "data", "ref", "k", "très",
};
#define ATTRIBUTE_STEM_COUNT (sizeof ATTRIBUTE_STEMS / sizeof ATTRIBUTE_STEMS[0])

/* None of these is "xml", which XML reserves and does not allow as an instruction target. */
static const char* const INSTRUCTION_TARGETS[] = {"render", "vellum-hint", "x", "php", "style-sheet", "名x"};
#define INSTRUCTION_TARGET_COUNT (sizeof INSTRUCTION_TARGETS / sizeof INSTRUCTION_TARGETS[0])

/* Raw bytes a CDATA section carries as they stand. */
static const char* const CDATA_MARKUP[] = {"<", "&", ">", "&amp;", "<tag attr='1'>", "</tag>", "a<b && c>d"};
#define CDATA_MARKUP_COUNT (sizeof CDATA_MARKUP / sizeof CDATA_MARKUP[0])

/* Chances in percent that the next piece of text is each kind. */
#define NEWLINE_PERCENT 3u
/* In UTF-8 every byte of a character longer than one byte is at or above this value, so looking at
   the last byte alone is enough. */
#define ASCII_LIMIT 0x80u
#define REFERENCE_PERCENT 14u
#define ENTITY_PERCENT 8u
#define INDENT_MAX 8u

#define COMMENT_WORDS_MAX 24u
#define INSTRUCTION_WORDS_MAX 10u
#define SHORT_CDATA_MAX 120u
#define LONG_CDATA_MIN 1000u
#define LONG_CDATA_MAX 5000u
#define SHORT_ENTITY_MAX 40u
#define LONG_ENTITY_MIN 200u
#define LONG_ENTITY_MAX 1500u
#define LONG_ENTITY_PERCENT 10u
#define NUMBER_DIGITS_MAX 12

/* Each pick draws from the shared generator, so adding, dropping or reordering draws changes the
   documents that a given seed yields. */
static const char* pick(xml_writer* writer, const char* const* names, uint32_t count) {
    return names[random_below(writer->random, count)];
}

const char* pick_element_name(xml_writer* writer) { return pick(writer, ELEMENT_NAMES, ELEMENT_NAME_COUNT); }

const char* pick_attribute_stem(xml_writer* writer) {
    return pick(writer, ATTRIBUTE_STEMS, ATTRIBUTE_STEM_COUNT);
}

/* The result counts bytes, not characters: "日本語" returns 9. */
static uint32_t write_word(xml_writer* writer) {
    const char* word = pick(writer, WORDS, WORD_COUNT);
    buffer_append_string(writer->xml, word);
    return (uint32_t)strlen(word);
}

/* Returns the parsed size, not the written one: "&#x1F600;" adds nine bytes to the document and
   returns 4. */
static uint32_t write_reference(xml_writer* writer) {
    const reference* chosen = &REFERENCES[random_below(writer->random, REFERENCE_COUNT)];
    buffer_append_string(writer->xml, chosen->raw);
    return chosen->expanded;
}

/* A reference to one of the internal entities declared so far. */
static uint32_t write_entity_reference(xml_writer* writer, uint32_t declared) {
    /* Picks among e0 to e(declared - 1), so declared must not be zero; write_piece tests that
       before it calls. */
    uint32_t entity = random_below(writer->random, declared);
    buffer_append_string(writer->xml, "&e");
    buffer_append_number(writer->xml, entity);
    buffer_append_string(writer->xml, ";");
    /* This length was recorded when the entity was declared and already includes any entities
       nested in its value. */
    return writer->entity_length[entity];
}

/* Needs no closing space, since it ends in a newline or a space itself. In an attribute value the
   parser turns the newline into a space, one byte for one, so the length holds there too. */
static uint32_t write_newline(xml_writer* writer) {
    uint32_t spaces = random_below(writer->random, INDENT_MAX + 1);
    buffer_append_string(writer->xml, "\n");
    for (uint32_t i = 0; i < spaces; ++i) buffer_append_string(writer->xml, " ");
    return 1 + spaces;
}

/* One piece of text, attribute value or entity value; entities up to
 * declared may be referred to. Returns its expanded length.
 *
 * A piece that ends in a character of several bytes is closed with a full
 * stop: expat 2.2.1 drops the tail of a run of text that it converts into
 * its string pool (attribute values split at every space) when the pool's
 * block ends inside the run's last character, so runs end in ASCII. */
static uint32_t write_piece(xml_writer* writer, uint32_t declared) {
    uint32_t roll = random_below(writer->random, 100), length;
    int ends_wide = 0;
    if (roll < NEWLINE_PERCENT) return write_newline(writer);
    /* One roll is shared out in order. After the subtraction 0 to 13 means a reference, 14 to 21
       an entity and the rest a word. A first roll of 20 becomes 17, an entity, or a word when none
       is declared yet. */
    roll -= NEWLINE_PERCENT;
    if (roll < REFERENCE_PERCENT) {
        length = write_reference(writer);
        ends_wide = length > 1;
    } else if (roll < REFERENCE_PERCENT + ENTITY_PERCENT && declared) {
        /* ends_wide stays 0 here: an entity's value is itself built from pieces, and each of those
           ends in ASCII. */
        length = write_entity_reference(writer, declared);
    } else {
        length = write_word(writer);
        /* No word is empty, so the last byte in the buffer belongs to the word just written. */
        ends_wide = (unsigned char)writer->xml->bytes[writer->xml->length - 1] >= ASCII_LIMIT;
    }
    const char* tail = ends_wide ? ". " : " ";
    buffer_append_string(writer->xml, tail);
    /* The tail reaches the parser as text and must be counted: "日本語" gives 9 + 2 = 11. */
    return length + (uint32_t)strlen(tail);
}

/* Stops at the first piece that reaches the target, so it can overshoot, by much if that piece is
   a long entity. A target of 0 writes nothing. The counts take the length really produced, not the
   target. */
void write_text(xml_writer* writer, uint32_t target_bytes) {
    uint64_t written = 0;
    while (written < target_bytes) written += write_piece(writer, writer->entity_count);
    writer->counts->text_bytes += written;
}

/* Either quote will do, because pieces hold quotes only as references. The caller must have
   written the attribute's name already, and must add the returned length to the counts, which this
   function leaves alone. */
uint64_t write_attribute_value(xml_writer* writer, uint32_t target_bytes) {
    const char* quote = random_percent(writer->random, 50) ? "\"" : "'";
    buffer_append_string(writer->xml, "=");
    buffer_append_string(writer->xml, quote);
    uint64_t written = 0;
    while (written < target_bytes) written += write_piece(writer, writer->entity_count);
    buffer_append_string(writer->xml, quote);
    return written;
}

static void write_words(xml_writer* writer, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        if (i) buffer_append_string(writer->xml, random_percent(writer->random, 10) ? "\n" : " ");
        write_word(writer);
    }
}

/* A double hyphen may not occur inside a comment. The spaces at both ends and words without '-'
   rule that out, even when no words are drawn. */
void write_comment(xml_writer* writer) {
    buffer_append_string(writer->xml, "<!-- ");
    write_words(writer, random_below(writer->random, COMMENT_WORDS_MAX + 1));
    buffer_append_string(writer->xml, " -->");
    ++writer->counts->comments;
}

void write_instruction(xml_writer* writer) {
    buffer_append_string(writer->xml, "<?");
    buffer_append_string(writer->xml, pick(writer, INSTRUCTION_TARGETS, INSTRUCTION_TARGET_COUNT));
    uint32_t words = random_below(writer->random, INSTRUCTION_WORDS_MAX + 1);
    /* XML wants white space between target and data, but none is needed without data: "<?x?>" is
       complete. */
    if (words) buffer_append_string(writer->xml, " ");
    write_words(writer, words);
    /* The data keeps its trailing space, which ends it in ASCII (see above). */
    buffer_append_string(writer->xml, words ? " ?>" : "?>");
    ++writer->counts->instructions;
}

/* Nothing is expanded in here, so "&amp;" counts as 5 bytes, where write_reference would count 1.
   Pieces follow each other without spaces; as none holds ']', they cannot form the closing "]]>"
   by accident. A target of 0 still writes and counts an empty section. */
void write_cdata(xml_writer* writer, uint32_t target_bytes) {
    buffer_append_string(writer->xml, "<![CDATA[");
    uint64_t written = 0;
    while (written < target_bytes) {
        if (random_percent(writer->random, 20)) {
            const char* markup = pick(writer, CDATA_MARKUP, CDATA_MARKUP_COUNT);
            buffer_append_string(writer->xml, markup);
            written += strlen(markup);
        } else if (random_percent(writer->random, 5)) {
            buffer_append_string(writer->xml, "\n");
            ++written;
        } else {
            written += write_word(writer);
        }
    }
    buffer_append_string(writer->xml, "]]>");
    writer->counts->text_bytes += written;
    ++writer->counts->cdata_sections;
}

/* The three kinds are equally likely; long_percent matters only once CDATA is drawn. */
void write_markup(xml_writer* writer, uint32_t long_percent) {
    switch (random_below(writer->random, 3)) {
        case 0:
            write_comment(writer);
            break;
        case 1:
            write_instruction(writer);
            break;
        default: {
            int long_section = random_percent(writer->random, long_percent);
            write_cdata(writer, long_section ? random_between(writer->random, LONG_CDATA_MIN, LONG_CDATA_MAX)
                                             : random_below(writer->random, SHORT_CDATA_MAX + 1));
        }
    }
}

/* The value stands in double quotes, so its pieces must hold no raw '"', nor a '%', which would
   start a parameter entity reference there. */
void write_entity_declaration(xml_writer* writer) {
    /* The number is used directly as an index into entity_length, so callers must declare no more
       than ENTITY_MAX entities. */
    uint32_t entity = writer->entity_count;
    buffer_append_string(writer->xml, "<!ENTITY e");
    buffer_append_number(writer->xml, entity);
    buffer_append_string(writer->xml, " \"");
    uint32_t target = random_percent(writer->random, LONG_ENTITY_PERCENT)
                          ? random_between(writer->random, LONG_ENTITY_MIN, LONG_ENTITY_MAX)
                          : random_between(writer->random, 1, SHORT_ENTITY_MAX);
    /* Passing its own number limits the value to earlier entities, which keeps the declarations
       free of cycles; e0 gets 0 and refers to none. */
    uint32_t written = 0;
    while (written < target) written += write_piece(writer, entity);
    buffer_append_string(writer->xml, "\">\n");
    writer->entity_length[entity] = written;
    ++writer->entity_count;
}
