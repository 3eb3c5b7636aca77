package edgeapp;

import java.io.File;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.stream.Stream;

/**
 * For each file named by an argument, prints how many of the process's open
 * file descriptors (/proc/self/fd) point at it: "path: count".
 */
public class OpenJars {
    public static void main(String[] args) throws Exception {
        for (String arg : args) {
            Path target = new File(arg).getCanonicalFile().toPath();
            int count = 0;
            try (Stream<Path> links = Files.list(Path.of("/proc/self/fd"))) {
                for (Path link : (Iterable<Path>) links::iterator) {
                    try {
                        if (Files.readSymbolicLink(link).equals(target)) {
                            count++;
                        }
                    } catch (IOException e) {
                        // the listing's own descriptor, closed meanwhile
                    }
                }
            }
            System.out.println(arg + ": " + count);
        }
    }
}
