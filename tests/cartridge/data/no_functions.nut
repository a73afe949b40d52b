// Fixture: loads fine but provides none of the operation functions.
print("script loaded");
