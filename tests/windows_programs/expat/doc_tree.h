/* The in-memory tree of a parsed document, every part of it on the program
 * heap: nodes, names, attribute arrays, and text that grows as the parser
 * hands it over. */
#ifndef EXPAT_HOST_DOC_TREE_H
#define EXPAT_HOST_DOC_TREE_H

#include <stddef.h>
#include <stdint.h>

typedef enum node_kind {
    NODE_DOCUMENT,
    NODE_ELEMENT,
    NODE_TEXT,
    NODE_CDATA,
    NODE_COMMENT,
    NODE_INSTRUCTION,
} node_kind;

typedef struct tree_node {
    node_kind kind;
    char* name;        /* element name or instruction target */
    char** attributes; /* name, value, name, value, ... */
    uint32_t attribute_count;
    char** namespaces; /* prefix ("" for the default), URI ("" to undeclare), ... */
    uint32_t namespace_count;
    char* text; /* text, CDATA, comment or instruction data; NUL-ended */
    size_t text_length;
    struct tree_node** children;
    uint32_t child_count;
    uint32_t child_capacity;
} tree_node;

/* What a walk of the tree finds, and a digest of all of it in order. */
typedef struct tree_summary {
    uint32_t elements;
    uint32_t attributes;
    uint32_t namespace_decls;
    uint32_t text_nodes;
    uint32_t cdata_sections;
    uint32_t comments;
    uint32_t instructions;
    uint32_t max_depth;
    uint64_t text_bytes;      /* text and CDATA content */
    uint64_t attribute_bytes; /* attribute values */
    uint64_t digest;
} tree_summary;

tree_node* tree_node_new(node_kind kind);
char* tree_copy_string(const char* text);
void tree_append_child(tree_node* parent, tree_node* child);
tree_node* tree_last_child(const tree_node* parent);

/* Adds bytes at the end of the node's text, resizing it to fit exactly. */
void tree_append_text(tree_node* node, const char* bytes, size_t length);

tree_summary tree_summarize(const tree_node* document);
void tree_free(tree_node* node);

#endif
