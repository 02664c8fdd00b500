// Placeholder translation unit for a layer that has no sources yet.
namespace zt { int empty_layer_anchor = 0; }
