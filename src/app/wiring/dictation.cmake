# The dictation road: DictationWiring and its adapters
