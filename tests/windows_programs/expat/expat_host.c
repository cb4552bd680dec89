/* Expat on the program heap: every parser allocates through the host's
 * memory suite, and the trees its handlers build live there too. The host
 * writes many documents, parses each in its own way, checks what the tree
 * holds against what was written, and prints the counts and a digest. */
#include <expat.h>
#include <inttypes.h>
#include <stdio.h>

#include "doc_parse.h"
#include "doc_tree.h"
#include "host_fail.h"
#include "program_heap.h"
#include "program_random.h"
#include "program_report.h"
#include "xml_generator.h"

#define USAGE "expat_host [scale]   (scale 1 is the short form the tests run)"
#define BATCHES_PER_SCALE 2u
/* One unit of scale makes 2 * 48 = 96 documents. Since 48 is a multiple of MALFORMED_EVERY, each
   batch holds 8 malformed ones, at indexes 5, 11 and so on up to 47. */
#define DOCUMENTS_PER_BATCH 48u
/* Every MALFORMED_EVERY-th document carries a defect. */
#define MALFORMED_EVERY 6u
/* The trees of the last few documents stay alive while the next are built. */
#define RETAINED_TREES 3u
/* Each batch seeds its own generator with BATCH_SEED + batch * BATCH_SEED_STEP, wrapping in 64
   bits, so its first draw does not depend on how many draws the batches before it made. */
#define BATCH_SEED 0x76656c6c756d0001ull
#define BATCH_SEED_STEP 0x9e3779b97f4a7c15ull
/* A fixed salt for the parser's hash tables: the salt decides the order in
 * which the parser walks and frees its tables, so a fixed one makes every
 * run's heap calls the same, and no entropy is read. */
#define HASH_SALT 0x5eed1234ul
#define REUSE_PERCENT 50u
#define NAMESPACE_SEPARATOR '|'

/* The initializer is positional: Expat's structure takes allocate, reallocate and free in that
   order. */
static const XML_Memory_Handling_Suite PROGRAM_SUITE = {program_alloc, program_realloc, program_free};

/* One parser of each kind kept for reuse through XML_ParserReset. */
typedef struct parser_pool {
    /* The namespaces flag is the index, so it must be exactly 0 or 1. A slot stays null until the
       first document that asks for reuse in that mode. */
    XML_Parser reusable[2]; /* without and with namespace processing */
} parser_pool;

/* Kept once for each batch and once for the whole run. The digest must start from
   PROGRAM_DIGEST_SEED, while every other field starts at zero. */
typedef struct totals {
    uint32_t documents;
    uint32_t malformed;
    uint32_t pieces;
    uint32_t suspensions;
    uint64_t bytes;
    tree_summary trees; /* sums of every well-formed document's summary */
    /* Chained in document order: a well-formed document adds its tree's digest, a malformed one
       its error code, line and column. */
    uint64_t digest;
} totals;

typedef struct host {
    parser_pool pool;
    /* A ring of owned trees. Slots are null until filled, so tree_free has to accept null. */
    tree_node* retained[RETAINED_TREES];
    uint32_t next_retained;
} host;

/* A non-null separator is what switches namespace processing on in Expat, which then joins URI and
   local name with that character. A null encoding leaves the parser to work it out from the
   document. */
static XML_Parser create_parser(int namespaces, const char* encoding) {
    static const XML_Char separator = NAMESPACE_SEPARATOR;
    XML_Parser parser = XML_ParserCreate_MM(encoding, &PROGRAM_SUITE, namespaces ? &separator : NULL);
    if (!parser) host_fail("XML_ParserCreate_MM failed");
    return parser;
}

static XML_Parser take_parser(parser_pool* pool, int namespaces, int reuse, const char* encoding) {
    XML_Parser parser;
    if (!reuse) {
        parser = create_parser(namespaces, encoding);
    } else if (pool->reusable[namespaces]) {
        parser = pool->reusable[namespaces];
        /* A reset keeps the parser's namespace mode but forgets its encoding, so the encoding is
           passed again and the pool needs one parser for each mode. */
        if (!XML_ParserReset(parser, encoding)) host_fail("XML_ParserReset failed");
    } else {
        parser = pool->reusable[namespaces] = create_parser(namespaces, encoding);
    }
    /* Set on every path, new or reset, because the salt must be in place before parsing begins. */
    XML_SetHashSalt(parser, HASH_SALT);
    return parser;
}

/* The reuse flag must be the one given to take_parser: a pooled parser freed here would leave a
   dangling pointer in the pool. */
static void give_back_parser(XML_Parser parser, int reuse) {
    if (!reuse) XML_ParserFree(parser);
}

/* Takes ownership of the tree and frees the one it displaces. With three slots, the fourth tree
   replaces the first, the fifth the second. */
static void retain_tree(host* h, tree_node* tree) {
    tree_free(h->retained[h->next_retained]);
    h->retained[h->next_retained] = tree;
    h->next_retained = (h->next_retained + 1) % RETAINED_TREES;
}

/* Slots are not cleared after freeing, so the host must not be used again. */
static void release_host(host* h) {
    for (uint32_t i = 0; i < RETAINED_TREES; ++i) tree_free(h->retained[i]);
    for (uint32_t i = 0; i < 2; ++i)
        if (h->pool.reusable[i]) XML_ParserFree(h->pool.reusable[i]);
}

/* Works only where expected, found, batch and index are in scope. Both sides widen to 64 bits so
   that one format serves fields of different widths. */
#define CHECK_COUNT(field)                                                                       \
    if ((uint64_t)expected->field != (uint64_t)found->field)                                     \
    host_fail("batch %u document %u: %s is %" PRIu64 ", written %" PRIu64, batch, index, #field, \
              (uint64_t)found->field, (uint64_t)expected->field)

static void check_counts(const document_counts* expected, const tree_summary* found, uint32_t batch,
                         uint32_t index) {
    /* The number of text nodes is not compared; it only appears in the printed totals. */
    CHECK_COUNT(elements);
    CHECK_COUNT(attributes);
    CHECK_COUNT(namespace_decls);
    CHECK_COUNT(cdata_sections);
    CHECK_COUNT(comments);
    CHECK_COUNT(instructions);
    CHECK_COUNT(max_depth);
    CHECK_COUNT(text_bytes);
    CHECK_COUNT(attribute_bytes);
}

/* Depth takes the maximum where the other fields add up. The part's digest is left out, as totals
   chains its own. */
static void add_summary(tree_summary* sum, const tree_summary* part) {
    sum->elements += part->elements;
    sum->attributes += part->attributes;
    sum->namespace_decls += part->namespace_decls;
    sum->text_nodes += part->text_nodes;
    sum->cdata_sections += part->cdata_sections;
    sum->comments += part->comments;
    sum->instructions += part->instructions;
    if (part->max_depth > sum->max_depth) sum->max_depth = part->max_depth;
    sum->text_bytes += part->text_bytes;
    sum->attribute_bytes += part->attribute_bytes;
}

/* The line (from 1) and column (from 0, in characters) of a byte offset. */
static void position_of(const byte_buffer* xml, size_t offset, unsigned long* line, unsigned long* column) {
    *line = 1;
    *column = 0;
    for (size_t i = 0; i < offset; ++i) {
        unsigned char byte = (unsigned char)xml->bytes[i];
        if (byte == '\n') {
            ++*line;
            *column = 0;
        } else if ((byte & 0xc0) != 0x80) {
            ++*column;
        }
    }
}

/* Passes only if no tree came out, the error is the one listed for the defect, and the reported
   position matches defect_offset translated into a line and column. */
static void check_malformed(const xml_document* document, const parse_outcome* outcome, uint32_t batch,
                            uint32_t index, totals* sums) {
    const char* defect = defect_name(document->defect);
    if (outcome->document) host_fail("batch %u document %u: parsed despite its %s", batch, index, defect);
    if (outcome->error != defect_error(document->defect))
        host_fail("batch %u document %u: %s gave error %d (%s), expected %d", batch, index, defect,
                  (int)outcome->error, XML_ErrorString(outcome->error), (int)defect_error(document->defect));
    unsigned long line, column;
    position_of(&document->xml, document->defect_offset, &line, &column);
    if (outcome->line != line || outcome->column != column)
        host_fail("batch %u document %u: %s reported at %lu:%lu, written at %lu:%lu", batch, index, defect,
                  outcome->line, outcome->column, line, column);
    printf("batch %u document %u: %s: error %d (%s) at line %lu column %lu\n", batch, index, defect,
           (int)outcome->error, XML_ErrorString(outcome->error), outcome->line, outcome->column);
    /* Narrowed to three 32-bit values so that the digest covers twelve bytes whatever the
       platform's size of unsigned long. */
    uint32_t where[3] = {(uint32_t)outcome->error, (uint32_t)outcome->line, (uint32_t)outcome->column};
    sums->digest = program_digest(sums->digest, where, sizeof where);
    ++sums->malformed;
}

/* The document, the parse plan, the reuse and encoding choices and the parse itself all draw from
   one random stream. An added or moved draw changes everything after it in the batch. */
static void run_document(host* h, program_random* random, uint32_t batch, uint32_t index, totals* sums) {
    defect_kind defect = DEFECT_NONE;
    /* Kinds rotate through the malformed documents across batches, and the added 1 skips
       DEFECT_NONE. Batch 0 gives documents 5 and 11 kinds 1 and 2; batch 1 gives document 5 kind 1
       + 53 / 6 = 9. */
    if (index % MALFORMED_EVERY == MALFORMED_EVERY - 1)
        defect = (defect_kind)(1 + (batch * DOCUMENTS_PER_BATCH + index) / MALFORMED_EVERY %
                                       (DEFECT_KIND_COUNT - 1));
    xml_document document;
    generate_document(random, defect, &document);
    parse_plan plan = draw_plan(random, document.xml.length);
    int reuse = random_percent(random, REUSE_PERCENT);
    const char* encoding = random_percent(random, 50) ? NULL : "UTF-8";
    XML_Parser parser = take_parser(&h->pool, document.namespaces, reuse, encoding);
    parse_outcome outcome = parse_document(parser, &document, &plan, random);
    /* The outcome carries its own error, position and tree, so the parser may go before the
       checks. */
    give_back_parser(parser, reuse);

    ++sums->documents;
    sums->bytes += document.xml.length;
    sums->pieces += outcome.pieces;
    sums->suspensions += outcome.suspensions;
    if (defect != DEFECT_NONE) {
        check_malformed(&document, &outcome, batch, index, sums);
    } else {
        if (!outcome.document)
            host_fail("batch %u document %u: error %d (%s) at line %lu column %lu", batch, index,
                      (int)outcome.error, XML_ErrorString(outcome.error), outcome.line, outcome.column);
        tree_summary summary = tree_summarize(outcome.document);
        check_counts(&document.expected, &summary, batch, index);
        add_summary(&sums->trees, &summary);
        sums->digest = program_digest(sums->digest, &summary.digest, sizeof summary.digest);
        /* The summary is taken first; from here the tree belongs to the ring. */
        retain_tree(h, outcome.document);
    }
    /* Retained trees outlive this text, so nothing in them may point into it. */
    byte_buffer_release(&document.xml);
}

static void print_totals(const char* label, const totals* sums) {
    const tree_summary* t = &sums->trees;
    printf("%s: %u documents (%u malformed), %" PRIu64 " bytes in %u pieces, %u suspensions\n", label,
           sums->documents, sums->malformed, sums->bytes, sums->pieces, sums->suspensions);
    printf("%s: %u elements, %u attributes (%" PRIu64 " bytes), %u namespace declarations, max depth %u\n",
           label, t->elements, t->attributes, t->attribute_bytes, t->namespace_decls, t->max_depth);
    printf("%s: %u text nodes (%" PRIu64 " bytes), %u CDATA, %u comments, %u instructions, digest %016" PRIx64
           "\n",
           label, t->text_nodes, t->text_bytes, t->cdata_sections, t->comments, t->instructions,
           sums->digest);
}

/* Folds in the batch's finished digest rather than its documents, so the total depends on the
   order of the batches. */
static void add_totals(totals* sum, const totals* part) {
    sum->documents += part->documents;
    sum->malformed += part->malformed;
    sum->pieces += part->pieces;
    sum->suspensions += part->suspensions;
    sum->bytes += part->bytes;
    add_summary(&sum->trees, &part->trees);
    sum->digest = program_digest(sum->digest, &part->digest, sizeof part->digest);
}

int main(int argc, char** argv) {
    unsigned scale = program_scale(argc, argv, USAGE);
    host h = {0};
    totals all = {.digest = PROGRAM_DIGEST_SEED};
    double start = program_seconds();
    for (uint32_t batch = 0; batch < scale * BATCHES_PER_SCALE; ++batch) {
        program_random random = random_seeded(BATCH_SEED + batch * BATCH_SEED_STEP);
        totals sums = {.digest = PROGRAM_DIGEST_SEED};
        for (uint32_t index = 0; index < DOCUMENTS_PER_BATCH; ++index)
            run_document(&h, &random, batch, index, &sums);
        char label[32];
        snprintf(label, sizeof label, "batch %u", batch);
        print_totals(label, &sums);
        add_totals(&all, &sums);
    }
    release_host(&h);
    /* Read after release_host, so that the time includes freeing the last trees and the pooled
       parsers. */
    double seconds = program_seconds() - start;
    print_totals("total", &all);
    program_report(seconds);
    return 0;
}
