/* The shape of a document: prolog, element tree, namespaces, and the one
 * defect a malformed document carries. */
#include "xml_generator.h"

#include <stdio.h>
#include <string.h>

#include "xml_writer.h"

typedef struct defect_info {
    const char* name;
    enum XML_Error error;
    int needs_namespaces;
} defect_info;

/* Indexed by defect_kind. A kind added without a row here would get a null name and an expected
   error of zero, which is XML_ERROR_NONE. */
static const defect_info DEFECTS[DEFECT_KIND_COUNT] = {
    [DEFECT_NONE] = {"none", XML_ERROR_NONE, 0},
    [DEFECT_TAG_MISMATCH] = {"tag-mismatch", XML_ERROR_TAG_MISMATCH, 0},
    [DEFECT_DUPLICATE_ATTRIBUTE] = {"duplicate-attribute", XML_ERROR_DUPLICATE_ATTRIBUTE, 0},
    [DEFECT_UNDEFINED_ENTITY] = {"undefined-entity", XML_ERROR_UNDEFINED_ENTITY, 0},
    [DEFECT_BAD_CHAR_REF] = {"bad-char-ref", XML_ERROR_BAD_CHAR_REF, 0},
    [DEFECT_INVALID_BYTE] = {"invalid-byte", XML_ERROR_INVALID_TOKEN, 0},
    [DEFECT_MISPLACED_XML_DECL] = {"misplaced-xml-decl", XML_ERROR_MISPLACED_XML_PI, 0},
    [DEFECT_RECURSIVE_ENTITY] = {"recursive-entity", XML_ERROR_RECURSIVE_ENTITY_REF, 0},
    [DEFECT_JUNK_AFTER_ROOT] = {"junk-after-root", XML_ERROR_JUNK_AFTER_DOC_ELEMENT, 0},
    [DEFECT_TRUNCATED_TAG] = {"truncated-tag", XML_ERROR_UNCLOSED_TOKEN, 0},
    [DEFECT_TRUNCATED_CONTENT] = {"truncated-content", XML_ERROR_NO_ELEMENTS, 0},
    [DEFECT_UNCLOSED_CDATA] = {"unclosed-cdata", XML_ERROR_UNCLOSED_CDATA_SECTION, 0},
    [DEFECT_UNBOUND_PREFIX] = {"unbound-prefix", XML_ERROR_UNBOUND_PREFIX, 1},
    [DEFECT_UNDECLARED_PREFIX] = {"undeclared-prefix", XML_ERROR_UNDECLARING_PREFIX, 1},
};

const char* defect_name(defect_kind defect) { return DEFECTS[defect].name; }
enum XML_Error defect_error(defect_kind defect) { return DEFECTS[defect].error; }
int defect_needs_namespaces(defect_kind defect) { return DEFECTS[defect].needs_namespaces; }

/* How a document grows: its size, depth, breadth and what its elements hold. */
typedef struct shape {
    /* An upper limit that includes the root. Only the extra child from write_missed_defect can go
       one beyond it. */
    uint32_t element_budget;
    /* The root is at depth 1, and an element at this depth gets no children. */
    uint32_t max_depth;
    uint32_t min_children;
    uint32_t max_children;
    uint32_t root_children; /* 0: as any other element */
    uint32_t max_attributes;
    uint32_t long_value_percent;
    uint32_t text_percent;
    uint32_t long_text_percent;
    uint32_t markup_percent;
    uint32_t namespace_percent;
    /* Indentation is character data inside the root, so it counts towards text_bytes. */
    int indent;
} shape;

/* SHAPE_BUSHY has no case of its own in draw_shape: it falls to the default. */
enum { SHAPE_BUSHY, SHAPE_DEEP, SHAPE_WIDE, SHAPE_PROSE, SHAPE_ATTRIBUTES, SHAPE_COUNT };

static const char* const PREFIXES[] = {"svg", "xl", "dc", "ex", "n5", "a", "b", "a-long-prefix"};
#define PREFIX_COUNT (sizeof PREFIXES / sizeof PREFIXES[0])
/* This prefix and the next must stay out of PREFIXES, or an ordinary declaration could bind them
   and hide the defect. */
#define UNBOUND_PREFIX "nowhere"
#define UNDECLARED_PREFIX "gone"
#define URI_VARIANTS 4u
#define DECLARATIONS_MAX 3u
#define QNAME_MAX 96
#define URI_MAX 64
#define DEFECT_ELEMENT_MAX 60u
#define SHORT_TEXT_MAX 40u
#define LONG_TEXT_MIN 300u
#define LONG_TEXT_MAX 4000u
#define SHORT_VALUE_MAX 30u
#define LONG_VALUE_MIN 300u
#define LONG_VALUE_MAX 2000u
#define INDENT_LEVELS_MAX 12u
#define PROLOG_ITEMS_MAX 2u
#define XML_LANG_PERCENT 10u
#define EMPTY_TAG_PERCENT 50u
#define LONG_MARKUP_PERCENT 5u
#define DOCTYPE_PERCENT 50u
#define NAMESPACE_DOCUMENT_PERCENT 40u
#define XML_DECLARATION_PERCENT 60u

typedef struct generator {
    xml_writer writer;
    shape shape;
    int namespaces;
    uint32_t elements_left;
    uint32_t elements_written;
    /* Counts rather than flags, because a nested element may bind a prefix that is already bound;
       when it ends, the outer binding must survive. Indexes match PREFIXES. */
    uint32_t bound[PREFIX_COUNT]; /* how many open elements bind each prefix */
    defect_kind defect;
    /* Elements are numbered in the order of their start tags. */
    uint32_t defect_element; /* the element, counted from 1, that carries it */
    int defect_placed;
    size_t defect_offset;
    /* Zero can mark "no cut" because a real cut comes after at least the root's "<" and the first
       character of its name. */
    size_t truncate_at; /* 0: the document is kept whole */
} generator;

/* Fields not named in a case are zero: prose, for one, gets no indentation and wide documents no
   long text. */
static shape draw_shape(program_random* random) {
    switch (random_below(random, SHAPE_COUNT)) {
        /* At least one child each means a branch keeps going down until it meets max_depth or the
           budget runs out. */
        case SHAPE_DEEP:
            return (shape){.element_budget = random_between(random, 100, 600),
                           .max_depth = random_between(random, 60, 400),
                           .min_children = 1,
                           .max_children = 2,
                           .max_attributes = 3,
                           .text_percent = 30,
                           .long_text_percent = 1,
                           .markup_percent = 5,
                           .namespace_percent = 8,
                           .indent = random_percent(random, 50)};
        case SHAPE_WIDE: {
            /* Drawn up front because two fields need the same number. The root asks for as many
               children as the whole budget, but it has spent one itself and its children spend
               more, so elements_left ends the supply first. */
            uint32_t budget = random_between(random, 500, 3000);
            return (shape){.element_budget = budget,
                           .max_depth = random_between(random, 2, 3),
                           .max_children = 3,
                           .root_children = budget,
                           .max_attributes = 8,
                           .text_percent = 40,
                           .markup_percent = 5,
                           .namespace_percent = 5,
                           .indent = 1};
        }
        case SHAPE_PROSE:
            return (shape){.element_budget = random_between(random, 30, 150),
                           .max_depth = random_between(random, 2, 4),
                           .min_children = 1,
                           .max_children = 6,
                           .max_attributes = 2,
                           .text_percent = 90,
                           .long_text_percent = 25,
                           .markup_percent = 20,
                           .namespace_percent = 5};
        case SHAPE_ATTRIBUTES:
            return (shape){.element_budget = random_between(random, 100, 600),
                           .max_depth = random_between(random, 3, 5),
                           .min_children = 1,
                           .max_children = 5,
                           .max_attributes = 24,
                           .long_value_percent = 1,
                           .text_percent = 20,
                           .markup_percent = 5,
                           .namespace_percent = 20,
                           .indent = 1};
        default:
            return (shape){.element_budget = random_between(random, 200, 1500),
                           .max_depth = random_between(random, 4, 9),
                           .max_children = 6,
                           .max_attributes = 6,
                           .text_percent = 50,
                           .long_text_percent = 3,
                           .markup_percent = 10,
                           .namespace_percent = 10,
                           .indent = random_percent(random, 70)};
    }
}

static byte_buffer* out(generator* g) { return g->writer.xml; }
static program_random* rng(generator* g) { return g->writer.random; }

/* Setting defect_placed also stops carries_defect from choosing a later element and
   write_missed_defect from adding one. The offset is where the parser is expected to report the
   error, which need not be where the faulty text begins. */
static void place_defect(generator* g, size_t offset) {
    g->defect_placed = 1;
    g->defect_offset = offset;
}

static void write_string(generator* g, const char* text) { buffer_append_string(out(g), text); }

/* Counts a declaration as the parser reports it: apart from the attributes
 * when namespaces are processed, as one of them when not. */
static void count_declaration(generator* g, size_t uri_length) {
    if (g->namespaces) {
        ++g->writer.counts->namespace_decls;
    } else {
        ++g->writer.counts->attributes;
        g->writer.counts->attribute_bytes += uri_length;
    }
}

static void write_declaration(generator* g, const char* prefix, const char* uri) {
    write_string(g, prefix ? " xmlns:" : " xmlns");
    if (prefix) write_string(g, prefix);
    write_string(g, "=\"");
    write_string(g, uri);
    write_string(g, "\"");
    count_declaration(g, strlen(uri));
}

/* Binds up to a few prefixes, and maybe the default namespace, on the
 * element being written; returns the prefixes it bound as a bit set. */
static uint32_t write_declarations(generator* g) {
    uint32_t declared = 0;
    if (!random_percent(rng(g), g->shape.namespace_percent)) return declared;
    uint32_t count = random_between(rng(g), 1, DECLARATIONS_MAX);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t prefix = random_below(rng(g), PREFIX_COUNT);
        /* The same xmlns attribute twice on one tag would be malformed, so a repeated draw is
           dropped and fewer than count prefixes may be bound. */
        if (declared & (1u << prefix)) continue;
        declared |= 1u << prefix;
        ++g->bound[prefix];
        char uri[URI_MAX];
        /* The prefix's index is part of the URI, so two prefixes never share one; prefix 3 with
           variant 1 ends in "3:1". Variants let a nested element rebind a prefix to another URI or
           to the same one. */
        snprintf(uri, sizeof uri, "urn:vellum:%u:%u", prefix, random_below(rng(g), URI_VARIANTS));
        write_declaration(g, PREFIXES[prefix], uri);
    }
    if (random_percent(rng(g), 50)) {
        char uri[URI_MAX];
        snprintf(uri, sizeof uri, "http://example.org/default/%u", random_below(rng(g), URI_VARIANTS));
        /* An empty URI is legal only for the default namespace, where it cancels an outer one. The
           same on a prefix is the undeclared-prefix defect. */
        write_declaration(g, NULL, random_percent(rng(g), 20) ? "" : uri);
    }
    return declared;
}

static void unbind(generator* g, uint32_t declared) {
    /* Takes the set that write_declarations returned for the same element, so each increment is
       undone once. */
    for (uint32_t prefix = 0; prefix < PREFIX_COUNT; ++prefix)
        if (declared & (1u << prefix)) --g->bound[prefix];
}

/* One of the prefixes bound here, or null (half the time, or when none is). */
static const char* pick_bound_prefix(generator* g, uint32_t percent) {
    uint32_t bound[PREFIX_COUNT], count = 0;
    for (uint32_t prefix = 0; prefix < PREFIX_COUNT; ++prefix)
        if (g->bound[prefix]) bound[count++] = prefix;
    /* The percent is rolled only when some prefix is bound, so whether a draw is made depends on
       the open elements. */
    if (!count || !random_percent(rng(g), percent)) return NULL;
    return PREFIXES[bound[random_below(rng(g), count)]];
}

static void write_attributes(generator* g) {
    uint32_t count = random_below(rng(g), g->shape.max_attributes + 1);
    document_counts* counts = g->writer.counts;
    for (uint32_t i = 0; i < count; ++i) {
        const char* prefix = pick_bound_prefix(g, 30);
        write_string(g, " ");
        if (prefix) {
            write_string(g, prefix);
            write_string(g, ":");
        }
        /* The index keeps every attribute's local name unique on its element. */
        write_string(g, pick_attribute_stem(&g->writer));
        buffer_append_number(out(g), i);
        int long_value = random_percent(rng(g), g->shape.long_value_percent);
        /* Adds the length the writer returns, not the length asked for. */
        counts->attribute_bytes += write_attribute_value(
            &g->writer, long_value ? random_between(rng(g), LONG_VALUE_MIN, LONG_VALUE_MAX)
                                   : random_below(rng(g), SHORT_VALUE_MAX + 1));
        ++counts->attributes;
    }
    if (random_percent(rng(g), XML_LANG_PERCENT)) {
        /* The xml prefix is bound by definition, so this needs no declaration and is legal in
           every document. */
        write_string(g, " xml:lang=\"en-GB\"");
        ++counts->attributes;
        counts->attribute_bytes += strlen("en-GB");
    }
}

/* The bytes of the UTF-8 character that starts with lead: the document is
 * cut after whole characters only, or the parser reports the cut one. */
static size_t first_character_length(char lead) {
    /* Expects a lead byte: 0x41 gives 1, 0xc3 gives 2, 0xe4 gives 3. A continuation byte would
       wrongly count as a whole character. */
    unsigned char byte = (unsigned char)lead;
    if (byte >= 0xf0) return 4;
    if (byte >= 0xe0) return 3;
    if (byte >= 0xc0) return 2;
    return 1;
}

/* The defects that sit in the start tag of the element carrying them. */
static void write_start_tag_defect(generator* g, size_t tag_start) {
    /* None of the text added here is counted, since the host compares counts only for well-formed
       documents. */
    switch (g->defect) {
        case DEFECT_DUPLICATE_ATTRIBUTE:
            /* The parser points at the second one. */
            write_string(g, " twice=\"1\" ");
            place_defect(g, out(g)->length);
            write_string(g, "twice=\"2\"");
            break;
        case DEFECT_UNDECLARED_PREFIX:
            write_string(g, " xmlns:" UNDECLARED_PREFIX "=\"\"");
            place_defect(g, tag_start);
            break;
        /* The unbound prefix is already in the name that write_start_tag inserted, so only the
           position is left to record. */
        case DEFECT_UNBOUND_PREFIX:
            place_defect(g, tag_start);
            break;
        case DEFECT_TRUNCATED_TAG:
            place_defect(g, tag_start);
            /* The name must already be in the buffer, as its first byte is read here. With the tag
               at offset 100 and a two-byte first letter, the cut falls at 103. Writing carries on
               past it; generate_document shortens the text at the end. */
            g->truncate_at = tag_start + strlen("<") + first_character_length(out(g)->bytes[tag_start + 1]);
            break;
        default:
            break;
    }
}

/* The defects that open the content of the element carrying them. */
static void write_content_defect(generator* g) {
    /* Taken before anything is written, so it marks the start of the faulty token. Only the
       unclosed CDATA section moves it. */
    size_t offset = out(g)->length;
    switch (g->defect) {
        case DEFECT_UNDEFINED_ENTITY:
            write_string(g, "&undefined;");
            break;
        case DEFECT_BAD_CHAR_REF:
            /* Character 0 is not allowed in XML, not even as a reference. */
            write_string(g, "&#0;");
            break;
        case DEFECT_INVALID_BYTE:
            /* The byte 0xff cannot occur in UTF-8. */
            write_string(g, "\xff");
            break;
        case DEFECT_MISPLACED_XML_DECL:
            write_string(g, "<?xml version=\"1.0\"?>");
            break;
        case DEFECT_RECURSIVE_ENTITY:
            /* Relies on write_doctype having declared loop1; without the declaration the parser
               would report an undefined entity instead. */
            write_string(g, "&loop1;");
            break;
        case DEFECT_TRUNCATED_CONTENT:
            /* Nothing is written: the text will stop right after the start tag, with the element
               still open. */
            g->truncate_at = offset;
            break;
        case DEFECT_UNCLOSED_CDATA:
            /* The parser points at the end of what it was given. */
            write_string(g, "<![CDATA[never closed");
            g->truncate_at = offset = out(g)->length;
            break;
        default:
            /* Leaves before place_defect, because these kinds have their position set in the start
               tag, in the end tag or after the root. */
            return;
    }
    place_defect(g, offset);
}

/* True for at most the one element whose number matches, and only until the defect is placed. The
   caller must have counted the element already, so the root is number 1. */
static int carries_defect(const generator* g) {
    return g->defect != DEFECT_NONE && !g->defect_placed && g->elements_written == g->defect_element;
}

/* The result is a wish rather than a promise: write_content stops adding elements once the budget
   is spent. */
static uint32_t draw_children(generator* g, uint32_t depth) {
    if (depth >= g->shape.max_depth || !g->elements_left) return 0;
    if (depth == 1 && g->shape.root_children) return g->shape.root_children;
    return random_between(rng(g), g->shape.min_children, g->shape.max_children);
}

/* Declared early because write_content and write_element call each other. The recursion is as deep
   as the document, up to 400 levels for the deep shape, with a qname buffer on the stack at each. */
static void write_element(generator* g, uint32_t depth, const char* name);

static void write_indent(generator* g, uint32_t depth) {
    /* Without the cap, every line at depth 400 would begin with 800 spaces. Depth 3 adds 1 + 6 = 7
       bytes of text, and any depth from 12 on adds 25. */
    uint32_t levels = depth < INDENT_LEVELS_MAX ? depth : INDENT_LEVELS_MAX;
    write_string(g, "\n");
    for (uint32_t i = 0; i < levels; ++i) write_string(g, "  ");
    g->writer.counts->text_bytes += 1 + 2 * levels;
}

static void write_content(generator* g, uint32_t depth, uint32_t children) {
    /* Runs once more than there are children, so that text and markup can come before, between and
       after them: two children make three rounds, the last without an element. */
    for (uint32_t i = 0; i <= children; ++i) {
        if (g->shape.indent) write_indent(g, depth);
        if (random_percent(rng(g), g->shape.text_percent)) {
            int long_text = random_percent(rng(g), g->shape.long_text_percent);
            write_text(&g->writer, long_text ? random_between(rng(g), LONG_TEXT_MIN, LONG_TEXT_MAX)
                                             : random_between(rng(g), 1, SHORT_TEXT_MAX));
        }
        if (random_percent(rng(g), g->shape.markup_percent)) write_markup(&g->writer, LONG_MARKUP_PERCENT);
        /* The budget is checked again for each child because the subtree of an earlier one may
           have used it up. */
        if (i < children && g->elements_left) write_element(g, depth + 1, pick_element_name(&g->writer));
    }
}

/* A defect whose element was never reached goes into one last child of
 * the root, so that every malformed document has it. */
static void write_missed_defect(generator* g) {
    /* Junk after the root is left out, as generate_document adds it once the root is closed. */
    if (g->defect == DEFECT_NONE || g->defect == DEFECT_JUNK_AFTER_ROOT || g->defect_placed) return;
    /* write_element counts the new element before it asks carries_defect, so the next number makes
       this child the carrier. */
    g->defect_element = g->elements_written + 1;
    write_element(g, 2, pick_element_name(&g->writer));
}

/* Writes the start tag up to its closing '>': name, namespace declarations
 * and attributes. Leaves the qualified name in qname and returns the
 * prefixes the tag binds. */
static uint32_t write_start_tag(generator* g, const char* name, int carries, char qname[QNAME_MAX]) {
    /* Stays valid through the insertion below, which happens behind it. */
    size_t tag_start = out(g)->length;
    write_string(g, "<");
    size_t name_at = out(g)->length;
    uint32_t declared = write_declarations(g);
    /* The prefix may be one this very tag binds, so it is chosen after the
     * declarations and then put in front of them. */
    const char* prefix =
        carries && g->defect == DEFECT_UNBOUND_PREFIX ? UNBOUND_PREFIX : pick_bound_prefix(g, 50);
    snprintf(qname, QNAME_MAX, "%s%s%s", prefix ? prefix : "", prefix ? ":" : "", name);
    /* Shifts the declarations to the right, so no position after name_at may be recorded before
       this point. "< xmlns:dc=..." becomes "<dc:name xmlns:dc=...". */
    buffer_insert(out(g), name_at, qname, strlen(qname));
    write_attributes(g);
    /* Comes last in the tag, after the name is in place, so the offsets it records are final. */
    if (carries) write_start_tag_defect(g, tag_start);
    return declared;
}

static void write_end_tag(generator* g, const char* qname, int carries) {
    if (carries && g->defect == DEFECT_TAG_MISMATCH) {
        /* The parser points at the end tag's name. */
        place_defect(g, out(g)->length + strlen("</"));
        write_string(g, "</mismatched-");
    } else {
        write_string(g, "</");
    }
    write_string(g, qname);
    write_string(g, ">");
}

static void write_element(generator* g, uint32_t depth, const char* name) {
    ++g->elements_written;
    /* The child added for a missed defect can arrive with no budget left, and an unguarded
       decrement would wrap to a huge one. */
    if (g->elements_left) --g->elements_left;
    document_counts* counts = g->writer.counts;
    ++counts->elements;
    if (depth > counts->max_depth) counts->max_depth = depth;
    /* Asked once and kept. By the end tag the defect may be placed and the children have raised
       elements_written, so a second call would give another answer. */
    int carries = carries_defect(g);

    char qname[QNAME_MAX];
    uint32_t declared = write_start_tag(g, name, carries, qname);
    uint32_t children = draw_children(g, depth);
    /* The root keeps an end tag: a defect never reached goes in before it. */
    if (!children && !carries && depth > 1 && random_percent(rng(g), EMPTY_TAG_PERCENT)) {
        /* The defect's carrier is never written as an empty tag, since its defect may need content
           or an end tag. */
        write_string(g, "/>");
    } else {
        write_string(g, ">");
        /* The defect comes before any other content, so the parser meets it before the children. */
        if (carries) write_content_defect(g);
        write_content(g, depth, children);
        if (depth == 1) write_missed_defect(g);
        write_end_tag(g, qname, carries);
    }
    /* Only after the content and end tag, so that descendants can use the prefixes bound here. */
    unbind(g, declared);
}

static void write_xml_declaration(generator* g) {
    static const char* const DECLARATIONS[] = {
        "<?xml version=\"1.0\"?>\n",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n",
        "<?xml version='1.0' encoding='utf-8' standalone='yes'?>\n",
        "<?xml version=\"1.0\" standalone=\"no\"?>\n",
    };
    /* Each variant either names UTF-8 or names no encoding, which XML reads as UTF-8 here, so it
       agrees with both of the host's encoding choices. */
    write_string(g, DECLARATIONS[random_below(rng(g), sizeof DECLARATIONS / sizeof DECLARATIONS[0])]);
}

static void write_misc(generator* g) {
    uint32_t items = random_below(rng(g), PROLOG_ITEMS_MAX + 1);
    for (uint32_t i = 0; i < items; ++i) {
        if (random_percent(rng(g), 50))
            write_comment(&g->writer);
        else
            write_instruction(&g->writer);
        /* White space outside the root is not reported as character data, so text_bytes leaves it
           out. */
        write_string(g, "\n");
    }
}

static void write_doctype(generator* g, const char* root) {
    write_string(g, "<!DOCTYPE ");
    write_string(g, root);
    write_string(g, " [\n");
    uint32_t entities = random_below(rng(g), ENTITY_MAX + 1);
    for (uint32_t i = 0; i < entities; ++i) write_entity_declaration(&g->writer);
    /* The declarations alone are legal. The error arises when content refers to loop1, which
       expands to loop2 and then to loop1 again. */
    if (g->defect == DEFECT_RECURSIVE_ENTITY)
        write_string(g, "<!ENTITY loop1 \"one &loop2; one\">\n<!ENTITY loop2 \"two &loop1; two\">\n");
    if (random_percent(rng(g), 30)) write_comment(&g->writer);
    write_string(g, "]>\n");
}

/* Overwrites the document without freeing what it held. The caller owns the new xml buffer and
   must release it. */
void generate_document(program_random* random, defect_kind defect, xml_document* document) {
    *document = (xml_document){.defect = defect};
    /* The writer appends straight into the document's own buffer and counts through pointers to
       its fields. */
    generator g = {.writer = {.random = random, .xml = &document->xml, .counts = &document->expected},
                   .defect = defect};
    g.shape = draw_shape(random);
    g.elements_left = g.shape.element_budget;
    /* A defect that needs namespaces forces them on without a draw, so the random stream then runs
       one value ahead. */
    g.namespaces = defect_needs_namespaces(defect) || random_percent(random, NAMESPACE_DOCUMENT_PERCENT);
    /* May exceed the number of elements written; write_missed_defect covers that case. */
    g.defect_element = random_between(random, 1, DEFECT_ELEMENT_MAX);
    document->namespaces = g.namespaces;

    /* Must come first: an XML declaration anywhere but at the very start is itself an error. */
    if (random_percent(random, XML_DECLARATION_PERCENT)) write_xml_declaration(&g);
    write_misc(&g);
    const char* root = pick_element_name(&g.writer);
    /* The recursive-entity defect forces a document type, since its entities are declared there. */
    if (defect == DEFECT_RECURSIVE_ENTITY || random_percent(random, DOCTYPE_PERCENT)) write_doctype(&g, root);
    write_misc(&g);
    write_element(&g, 1, root);
    write_string(&g, "\n");
    if (defect == DEFECT_JUNK_AFTER_ROOT) {
        /* The offset of the second root's "<", where the parser is expected to stop. */
        place_defect(&g, document->xml.length);
        write_string(&g, "<junk/>");
    }
    write_misc(&g);
    /* Cut only now, so the writers above need not know about it. The expected counts still
       describe the uncut text, but they are not compared for a malformed document. */
    if (g.truncate_at) document->xml.length = g.truncate_at;
    document->defect_offset = g.defect_offset;
}
