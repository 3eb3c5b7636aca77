package demoapp;

import java.util.Arrays;
import java.util.Map;
import java.util.function.Function;
import java.util.stream.Collectors;

final class WordCount {
    static final String TEXT = "the quick brown fox jumps over the lazy dog and the dog sleeps while the fox runs "
            + "over the hill and the quick fox rests";

    private WordCount() {
    }

    static Map<String, Long> count(String text) {
        return Arrays.stream(text.split(" ")).map(WordCount::normalize)
                .collect(Collectors.groupingBy(Function.identity(), Collectors.counting()));
    }

    static String normalize(String word) {
        return word.trim().toLowerCase();
    }
}
