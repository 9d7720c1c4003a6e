"""Feature records the stage-1 classifier writes, shared by its tests; keys in the order the
classifier writes them."""

# A feature's fields when there is no evidence: no flag set, no source node.
NO_EVIDENCE = {
    "feature_kind": "generic_llm_feature",
    "has_retrieval": False,
    "has_tools": False,
    "has_llm_judge": False,
    "has_loop": False,
    "source_nodes": [],
}

EMPTY_FEATURE = {"feature_id": "unknown_feature", **NO_EVIDENCE}

# What feature.json holds when the document has no feature at all.
PLACEHOLDER = {"error": "No features found in input", "feature_id": "none", **NO_EVIDENCE}
