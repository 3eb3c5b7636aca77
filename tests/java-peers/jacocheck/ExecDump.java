package jacocheck;

import java.io.FileInputStream;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;

import org.jacoco.core.data.ExecutionData;
import org.jacoco.core.data.ExecutionDataReader;

/** Prints the classes of a JaCoCo execution data file, sorted: name, class id and probes. */
public class ExecDump {
    public static void main(String[] args) throws Exception {
        List<String> lines = new ArrayList<>();
        try (FileInputStream in = new FileInputStream(args[0])) {
            ExecutionDataReader reader = new ExecutionDataReader(in);
            reader.setSessionInfoVisitor(info -> { });
            reader.setExecutionDataVisitor((ExecutionData data) -> {
                StringBuilder probes = new StringBuilder();
                for (boolean probe : data.getProbes()) {
                    probes.append(probe ? '1' : '0');
                }
                lines.add(data.getName() + " id=" + Long.toHexString(data.getId()) + " probes=" + probes);
            });
            reader.read();
        }
        Collections.sort(lines);
        for (String line : lines) {
            System.out.println(line);
        }
    }
}
