/*
 * Parses one document into a tree in pieces whose sizes follow a randomly drawn plan. draw_plan
 * picks the mode, piece size, suspensions and ending; parse_document then cuts the document with
 * next_piece and passes the pieces to feed, which resumes the parser until each is used up. Both
 * draw from the generator the caller passes, so the order of draws decides the run and must stay
 * fixed for results to repeat. The tree builder gathers the nodes and yields either a document or
 * nothing.
 */
#include "doc_parse.h"

#include <string.h>

#include "tree_builder.h"

/* Pieces of a byte or a few make the parser keep partial tokens across
 * calls; they are kept to documents small enough to finish quickly. */
static const uint32_t FIXED_CHUNKS[] = {1, 2, 3, 7, 16, 61, 256, 1024, 4096, 65536};
#define FIXED_CHUNK_COUNT (sizeof FIXED_CHUNKS / sizeof FIXED_CHUNKS[0])
/* Covers the leading entries 1, 2, 3 and 7 of FIXED_CHUNKS, so that table must keep its smallest
   sizes first. */
#define TINY_CHUNK_COUNT 4u
#define TINY_CHUNK_DOCUMENT_MAX 16384u
static const uint32_t RANDOM_CHUNK_LIMITS[] = {16, 300, 8192, 65536};
#define RANDOM_CHUNK_LIMIT_COUNT (sizeof RANDOM_CHUNK_LIMITS / sizeof RANDOM_CHUNK_LIMITS[0])

/* The parser scans a partial token again on every call, so a large
 * document is cut into at most about this many pieces. */
#define PIECES_MAX 1000u

#define FINISH_EMPTY_PERCENT 30u
#define SUSPEND_PERCENT 20u
#define SUSPEND_EVERY_MIN 3u
#define SUSPEND_EVERY_MAX 50u
#define TRIPLETS_PERCENT 30u

parse_plan draw_plan(program_random* random, size_t document_length) {
    parse_plan plan = {.mode = (feed_mode)random_below(random, FEED_MODE_COUNT)};
    if (plan.mode == FEED_FIXED) {
        uint32_t first = document_length <= TINY_CHUNK_DOCUMENT_MAX ? 0 : TINY_CHUNK_COUNT;
        plan.chunk = FIXED_CHUNKS[random_between(random, first, FIXED_CHUNK_COUNT - 1)];
    } else {
        /* FEED_WHOLE draws a limit here too, though next_piece ignores it. */
        plan.chunk = RANDOM_CHUNK_LIMITS[random_below(random, RANDOM_CHUNK_LIMIT_COUNT)];
    }
    uint32_t least = (uint32_t)(document_length / PIECES_MAX) + 1;
    /* Random pieces average about half their limit, hence the doubling. For 5,000,000 bytes least
       is 5001: a fixed 1024 becomes 5001, and a random limit of 8192 becomes 10002. */
    if (plan.chunk < least) plan.chunk = plan.mode == FEED_FIXED ? least : 2 * least;
    plan.finish_empty = random_percent(random, FINISH_EMPTY_PERCENT);
    if (random_percent(random, SUSPEND_PERCENT))
        plan.suspend_every = random_between(random, SUSPEND_EVERY_MIN, SUSPEND_EVERY_MAX);
    plan.triplets = random_percent(random, TRIPLETS_PERCENT);
    return plan;
}

static size_t next_piece(const parse_plan* plan, program_random* random, size_t left) {
    size_t piece = left;
    switch (plan->mode) {
        case FEED_WHOLE:
            break;
        case FEED_FIXED:
            piece = plan->chunk;
            break;
        case FEED_RANDOM:
        case FEED_PARSER_BUFFER:
        /* Never drawn, since random_below excludes its bound. */
        case FEED_MODE_COUNT:
            piece = random_between(random, 1, plan->chunk);
            break;
    }
    return piece < left ? piece : left;
}

/* Resumes a parser that a handler suspended until it has used its input. */
static enum XML_Status settle(XML_Parser parser, enum XML_Status status) {
    while (status == XML_STATUS_SUSPENDED) status = XML_ResumeParser(parser);
    return status;
}

static enum XML_Status feed(XML_Parser parser, const parse_plan* plan, const char* bytes, size_t length,
                            int final) {
    /* An empty final call has null bytes and nothing to copy, so it goes through XML_Parse in
       every mode. */
    if (plan->mode != FEED_PARSER_BUFFER || !length)
        return settle(parser, XML_Parse(parser, bytes, (int)length, final));
    void* buffer = XML_GetBuffer(parser, (int)length);
    if (!buffer) return XML_STATUS_ERROR;
    memcpy(buffer, bytes, length);
    return settle(parser, XML_ParseBuffer(parser, (int)length, final));
}

parse_outcome parse_document(XML_Parser parser, const xml_document* document, const parse_plan* plan,
                             program_random* random) {
    tree_builder builder;
    builder_attach(&builder, parser, plan->suspend_every);
    XML_SetReturnNSTriplet(parser, plan->triplets);
    parse_outcome outcome = {0};
    const char* bytes = (const char*)document->xml.bytes;
    size_t length = document->xml.length, offset = 0;
    enum XML_Status status = XML_STATUS_OK;
    while (status == XML_STATUS_OK && offset < length) {
        size_t piece = next_piece(plan, random, length - offset);
        /* With finish_empty set, even the last piece is passed as partial, and the end is
           announced by the separate call after the loop. */
        int final = !plan->finish_empty && offset + piece == length;
        status = feed(parser, plan, bytes + offset, piece, final);
        offset += piece;
        ++outcome.pieces;
    }
    if (status == XML_STATUS_OK && plan->finish_empty) status = feed(parser, plan, NULL, 0, 1);
    outcome.suspensions = builder.suspensions;
    if (status == XML_STATUS_OK) {
        /* The tree passes to the caller, who releases it with tree_free. */
        outcome.document = builder_take_document(&builder);
        return outcome;
    }
    /* On failure the error and position are read from the parser, document stays null and the
       builder is released. */
    outcome.error = XML_GetErrorCode(parser);
    outcome.line = (unsigned long)XML_GetCurrentLineNumber(parser);
    outcome.column = (unsigned long)XML_GetCurrentColumnNumber(parser);
    builder_release(&builder);
    return outcome;
}
