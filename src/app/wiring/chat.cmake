# The chat engine to the model back ends: ChatWiring and its adapters
