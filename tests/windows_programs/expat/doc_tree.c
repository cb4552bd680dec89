/*
 * Builds, summarizes and frees a tree of document nodes that own their strings, arrays and
 * children. Nodes start zeroed and grow by appended children and text. tree_summarize walks them
 * in document order, counting and digesting in one pass, so two trees with the same content in the
 * same order give the same digest. tree_free releases everything below a node, so a child must
 * belong to one parent only. Both walks recurse once per level of nesting.
 */
#include "doc_tree.h"

#include <string.h>

#include "host_fail.h"
#include "program_heap.h"
#include "program_report.h"

/* A parent's child list starts this long and doubles. */
#define FIRST_CHILD_CAPACITY 4u
/* Marks the end of a node's children in the digest. */
#define DIGEST_END_MARK 0xffu

tree_node* tree_node_new(node_kind kind) {
    tree_node* node = host_alloc(sizeof *node);
    *node = (tree_node){.kind = kind};
    return node;
}

char* tree_copy_string(const char* text) {
    size_t size = strlen(text) + 1;
    char* copy = host_alloc(size);
    memcpy(copy, text, size);
    return copy;
}

void tree_append_child(tree_node* parent, tree_node* child) {
    if (parent->child_count == parent->child_capacity) {
        /* Capacity goes 0, 4, 8, 16, so the fifth child causes the second allocation. */
        uint32_t capacity = parent->child_capacity ? parent->child_capacity * 2 : FIRST_CHILD_CAPACITY;
        parent->children = host_realloc(parent->children, capacity * sizeof *parent->children);
        parent->child_capacity = capacity;
    }
    parent->children[parent->child_count++] = child;
}

tree_node* tree_last_child(const tree_node* parent) {
    return parent->child_count ? parent->children[parent->child_count - 1] : NULL;
}

void tree_append_text(tree_node* node, const char* bytes, size_t length) {
    /* The extra byte is for the NUL, which text_length leaves out. Each call overwrites the
       previous NUL and writes a new one, and a node's first text starts from a null pointer. */
    node->text = host_realloc(node->text, node->text_length + length + 1);
    memcpy(node->text + node->text_length, bytes, length);
    node->text_length += length;
    node->text[node->text_length] = '\0';
}

static uint64_t digest_string(uint64_t digest, const char* text) {
    /* The NUL is digested too, so that "ab", "c" and "a", "bc" give different digests. */
    return program_digest(digest, text, strlen(text) + 1);
}

static uint64_t digest_pairs(uint64_t digest, char* const* pairs, uint32_t count) {
    /* The count is of pairs, so there are twice as many strings. */
    for (uint32_t i = 0; i < 2 * count; ++i) digest = digest_string(digest, pairs[i]);
    return digest;
}

static uint64_t digest_text(uint64_t digest, const tree_node* node) {
    /* Widened to 64 bits so that the digest takes in eight bytes whatever the width of size_t.
       Putting the length first marks where the text ends. */
    uint64_t length = node->text_length;
    digest = program_digest(digest, &length, sizeof length);
    /* A node without text may have a null pointer here. */
    return node->text_length ? program_digest(digest, node->text, node->text_length) : digest;
}

static void count_node(const tree_node* node, tree_summary* summary) {
    switch (node->kind) {
        case NODE_ELEMENT:
            ++summary->elements;
            summary->attributes += node->attribute_count;
            summary->namespace_decls += node->namespace_count;
            /* Values sit at the odd indexes, after their names. */
            for (uint32_t i = 0; i < node->attribute_count; ++i)
                summary->attribute_bytes += strlen(node->attributes[2 * i + 1]);
            break;
        case NODE_TEXT:
            ++summary->text_nodes;
            summary->text_bytes += node->text_length;
            break;
        case NODE_CDATA:
            ++summary->cdata_sections;
            summary->text_bytes += node->text_length;
            break;
        case NODE_COMMENT:
            ++summary->comments;
            break;
        case NODE_INSTRUCTION:
            ++summary->instructions;
            break;
        case NODE_DOCUMENT:
            break;
    }
}

static void summarize_node(const tree_node* node, uint32_t depth, tree_summary* summary) {
    count_node(node, summary);
    if (node->kind == NODE_ELEMENT && depth > summary->max_depth) summary->max_depth = depth;
    /* One byte, so that the size of the enum does not affect the digest. */
    unsigned char kind = (unsigned char)node->kind;
    summary->digest = program_digest(summary->digest, &kind, 1);
    if (node->name) summary->digest = digest_string(summary->digest, node->name);
    summary->digest = digest_pairs(summary->digest, node->attributes, node->attribute_count);
    summary->digest = digest_pairs(summary->digest, node->namespaces, node->namespace_count);
    summary->digest = digest_text(summary->digest, node);
    /* Only elements add a level: the document passes on depth 1, so the root element counts as 1
       and an element inside it as 2. */
    uint32_t child_depth = node->kind == NODE_ELEMENT ? depth + 1 : depth;
    for (uint32_t i = 0; i < node->child_count; ++i) summarize_node(node->children[i], child_depth, summary);
    /* Without the mark, a node's child and its next sibling would digest alike. */
    unsigned char end = DIGEST_END_MARK;
    summary->digest = program_digest(summary->digest, &end, 1);
}

tree_summary tree_summarize(const tree_node* document) {
    tree_summary summary = {.digest = PROGRAM_DIGEST_SEED};
    summarize_node(document, 1, &summary);
    return summary;
}

static void free_pairs(char** pairs, uint32_t count) {
    /* An empty list may be null: the loop then does nothing and program_free ignores it. */
    for (uint32_t i = 0; i < 2 * count; ++i) program_free(pairs[i]);
    program_free(pairs);
}

void tree_free(tree_node* node) {
    if (!node) return;
    /* Children go before the array that holds their pointers. */
    for (uint32_t i = 0; i < node->child_count; ++i) tree_free(node->children[i]);
    program_free(node->children);
    free_pairs(node->attributes, node->attribute_count);
    free_pairs(node->namespaces, node->namespace_count);
    program_free(node->name);
    program_free(node->text);
    program_free(node);
}
